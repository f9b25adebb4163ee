/*
 * Sets up the list view over a PlayListModel of the play list, with fixed colours in every palette
 * group and a height cut to whole rows. It only displays: Refresh and ShowSelection bring it in
 * line with the PlayList, and the user's selection changes and Delete presses leave as signals for
 * the list's owner to act on. The showing_ flag separates selection changes the box makes itself
 * from the user's, so only the user's are reported.
 */
#include "ui/play_list_box.h"

#include <QColor>
#include <QFont>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>

#include <algorithm>

namespace calyra {
namespace {

const QColor kListText(167, 206, 219);
const QColor kSelection(0x14, 0x4a, 0x7c);
const QColor kFrame(0x2c, 0x31, 0x3b);
// The dialog font's size in pixels.
constexpr int kFontPixels = 11;

}  // namespace

PlayListBox::PlayListBox(const PlayList& list, int bottom, QWidget* parent)
    : QListView(parent), list_(list), model_(list) {
  setObjectName(QStringLiteral("1001"));
  setModel(&model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  QFont font = this->font();
  font.setPixelSize(kFontPixels);
  setFont(font);
  QPalette colours = palette();
  // All three colour groups get the same colours, so the look does not change with focus or when
  // the box is disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, Qt::black);
    colours.setColor(group, QPalette::Text, kListText);
    colours.setColor(group, QPalette::Highlight, kSelection);
    colours.setColor(group, QPalette::HighlightedText, Qt::white);
    colours.setColor(group, QPalette::WindowText, kFrame);
  }
  setPalette(colours);

  // The frame counts on both sides; with the 1-pixel plain box set above, that is 2 pixels.
  const int frame = 2 * frameWidth();
  // Whole rows that fit between the template top and `bottom`: for example, 150 pixels of room
  // gives (150 - 2) / 13 = 11 rows and a height of 11 * 13 + 2 = 145, never taller than the
  // template.
  const int rows = (bottom - kTemplateRect.top() - frame) / PlayListModel::kRowHeight;
  setGeometry(kTemplateRect.left(), kTemplateRect.top(), kTemplateRect.width(),
              std::min(kTemplateRect.height(), rows * PlayListModel::kRowHeight + frame));

  // Changes made while showing_ is set come from the box itself and are not reported.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!showing_) Q_EMIT selectionChangedByUser(SelectedRow());
  });
}

// A model reset can also change the selection, so it runs flagged; the list's own selection is
// then shown again.
void PlayListBox::Refresh() {
  showing_ = true;
  model_.Refresh();
  showing_ = false;
  ShowSelection(list_.Selection());
}

void PlayListBox::ShowSelection(int index) {
  showing_ = true;
  const QModelIndex item = model_.index(index, 0);
  if (item.isValid()) {
    setCurrentIndex(item);
    scrollTo(item);
  } else {
    clearSelection();
  }
  showing_ = false;
}

int PlayListBox::SelectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void PlayListBox::keyPressEvent(QKeyEvent* event) {
  // Reported before the base class handles the key, with the caret's row; the box itself removes
  // nothing.
  if (event->key() == Qt::Key_Delete && currentIndex().isValid()) Q_EMIT deleteKeyPressed(currentIndex().row());
  QListView::keyPressEvent(event);
}

}  // namespace calyra
