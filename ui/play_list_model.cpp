/*
 * Serves the play list's names to a view from a copy that Refresh rebuilds inside a model reset,
 * so the view only ever reads names_, never the live list.
 */
#include "ui/play_list_model.h"

#include <QByteArray>
#include <QFile>
#include <QSize>

namespace calyra {

PlayListModel::PlayListModel(const PlayList& list, QObject* parent) : QAbstractListModel(parent), list_(list) {}

void PlayListModel::Refresh() {
  beginResetModel();
  names_.clear();
  for (const PlayListItem& item : list_.Items()) {
    // Names are byte strings, turned into text the way Qt decodes local file names.
    names_.push_back(QFile::decodeName(QByteArray::fromStdString(item.name)));
  }
  endResetModel();
}

int PlayListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant PlayListModel::data(const QModelIndex& index, int role) const {
  // A row beyond the copy gets an empty value; every row asks for the same fixed height.
  if (!index.isValid() || index.row() >= static_cast<int>(names_.size())) return {};
  switch (role) {
    case Qt::DisplayRole:
      return names_[static_cast<std::size_t>(index.row())];
    case Qt::SizeHintRole:
      return QSize(0, kRowHeight);
    default:
      return {};
  }
}

}  // namespace calyra
