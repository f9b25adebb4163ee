#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>

#include "ui/dialog_units.h"

class QFocusEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

namespace calyra {

// The size of every command button but Browse: 23 × 12 dialog units.
inline constexpr QSize kSmallButtonSize = DialogSize(23, 12);

// A command button drawn from three bitmaps of its own size: up, pressed and
// up with the focus, the resources IMAGE + "U", "D" and "UF". A bitmap that
// is missing leaves its look empty: that look draws nothing.
//
// A press is latched: the button shows its pressed image from the moment it
// is pressed (left mouse button or space bar) and keeps it after the release,
// until the owner has carried out the command and calls Release. The press
// itself latches; every later select change while latched (the pointer
// leaving the button, the release, the pointer coming back) is counted in
// SelectCount instead. So when `clicked` is emitted after a plain press and
// release, SelectCount is 1, and only then does the owner's click handler
// call Release. A mouse press that ends outside the button emits no click
// but sends WM_BUTTON_RELEASE to the owner, which releases the first latched
// button it finds; so does a release on the button's one-pixel border, after
// the click.
//
// A double click emits `doubleClicked` in place of the second press: the
// first click of the pair has run its course already.
//
// The control id is the objectName, the caption the accessible name.
// GUI thread only; other threads queue their calls
// (QMetaObject::invokeMethod with Qt::QueuedConnection).
class MyButton : public QWidget {
  Q_OBJECT

 public:
  // The image slots.
  enum Slot { kUp = 0, kPressed = 1, kUpFocus = 2 };

  // A button of `size` pixels that shows the images named after `image`.
  MyButton(int controlId, const QString& caption, const QString& image, QSize size, QWidget* parent = nullptr);

  // The window that receives WM_BUTTON_RELEASE; not owned. None: nothing is
  // sent.
  void SetOwner(QObject* owner) { owner_ = owner; }
  // Clears the latch, shows the up image at once and enables the button.
  void Enable();
  // Ends a latch: the up image (with the focus look when focused) shows
  // again and SelectCount is 0. Does nothing when not latched.
  void Release();
  // Repaints the button at once.
  void Redraw();

  Slot CurrentSlot() const { return current_; }
  const QPixmap& Image(Slot slot) const { return images_[slot]; }
  int SelectCount() const { return selectCount_; }
  bool Latched() const { return latched_; }
  bool Focused() const { return focused_; }

 Q_SIGNALS:
  // BN_CLICKED: a press and release on the button (mouse or space bar).
  void clicked();
  // BN_DOUBLECLICKED: the second press of a double click.
  void doubleClicked();

 protected:
  // Replaces the three images; the up image shows, with the focus look when
  // focused. Does not repaint.
  void ReplaceImages(const std::array<QPixmap, 3>& images);
  static std::array<QPixmap, 3> LoadImages(const QString& image);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  // Space clicks the focused button, before the window's Space shortcut.
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // The button's pushed state, as the window system keeps it for a press in
  // progress; each change is a select change of the latch protocol.
  void SetPushed(bool pushed);
  void SelectChanged(bool selected);
  bool StrictlyInside(QPoint point) const;

  QPointer<QObject> owner_;
  std::array<QPixmap, 3> images_;
  Slot current_ = kUp;
  int selectCount_ = 0;
  bool latched_ = false;
  bool focused_ = false;
  bool pushed_ = false;
  // A left-button press on the button is in progress (the button has the
  // mouse until its release).
  bool mousePress_ = false;
};

}  // namespace calyra
