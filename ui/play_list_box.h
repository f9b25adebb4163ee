#pragma once

#include <QListView>
#include <QRect>

#include "engine/play_list.h"
#include "ui/dialog_units.h"
#include "ui/play_list_model.h"

class QKeyEvent;

namespace calyra {

// The play list box (control 1001): the list's file names in the order they
// were added, light blue-grey text RGB(167, 206, 219) on black, one item
// selected at a time. It shows the list and reports what the user does to it;
// the PlayList stays the one source of truth, changed only by its owner.
//
// It sits at 10,14 dialog units, 219 units wide, and holds whole rows only,
// as the system's list box does: it ends above `bottom` (in its parent's
// pixels), however tall the dialog template would make it.
//
// The control id is the objectName. GUI thread only.
class PlayListBox : public QListView {
  Q_OBJECT

 public:
  static constexpr QRect kTemplateRect = DialogRect(10, 14, 219, 85);

  PlayListBox(const PlayList& list, int bottom, QWidget* parent = nullptr);

  // The list changed: the rows are taken again and the selection shown is
  // the list's.
  void Refresh();
  // Shows item `index` as selected (-1: none), without reporting it.
  void ShowSelection(int index);
  // The selected row, -1 for none.
  int SelectedRow() const;

 Q_SIGNALS:
  // The user selected item `index` (-1: none): the list box's selection change.
  void selectionChangedByUser(int index);
  // The Delete key on item `index`, the one with the caret.
  void deleteKeyPressed(int index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  const PlayList& list_;
  PlayListModel model_;
  // Set while the box itself changes the selection.
  bool showing_ = false;
};

}  // namespace calyra
