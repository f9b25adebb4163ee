#pragma once

#include <QAbstractListModel>
#include <QModelIndex>
#include <QString>
#include <QVariant>

#include <vector>

#include "engine/play_list.h"

namespace calyra {

// The play list's items as rows of the list box: a copy of their names taken
// at Refresh, so the box shows one consistent state of the list however it
// changes meanwhile. Each row is one line of kRowHeight pixels.
// GUI thread only.
class PlayListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 13;

  explicit PlayListModel(const PlayList& list, QObject* parent = nullptr);

  // Takes the items' names from the list again.
  void Refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  const PlayList& list_;
  std::vector<QString> names_;
};

}  // namespace calyra
