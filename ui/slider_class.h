#pragma once

#include <QAbstractSlider>
#include <QEvent>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>

#include "ui/dialog_units.h"

class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

namespace calyra {

// The song position slider (control 1009, 229 × 14 dialog units): a
// horizontal trackbar that jumps to the point clicked on its channel instead
// of paging, and tells its owner when the user holds it and when the user
// has set it:
//
// - A left press at client (x, y) outside x 8..336 or y 2..21 is dropped.
//   Otherwise x is clamped to the channel, 13..332 (319 pixels), and the
//   owner gets WM_SLIDER_HOLD. A press on the thumb, which covers its offset
//   + 9 to + 19, drags it; the drag's end sends WM_SLIDER_SEEK. Any other
//   press sets the position to floor((x - 13) / 319 × (max - min)) + min and
//   sends WM_SLIDER_SEEK; no drag starts.
// - Left, Up, Page Up move towards the minimum, Right, Down, Page Down towards
//   the maximum, by the single or the page step. Pressing one of them sends
//   WM_SLIDER_HOLD, releasing it WM_SLIDER_SEEK. Home and End move to the ends
//   and send nothing.
//
// The geometry is fixed: it fits the control's size and no other, so the
// control keeps that size. The offset t of the thumb is
// floor((value - min) / (max - min) × 319), in single precision like the
// jump, and 0 for an empty range. The slider takes the keyboard focus by Tab
// and by a press on the thumb.
//
// The control id 1009 is the objectName. GUI thread only.
class SliderClass : public QAbstractSlider {
  Q_OBJECT

 public:
  static constexpr QSize kSize = DialogSize(229, 14);
  static constexpr int kChannelLeft = 13;
  static constexpr int kChannelRight = 332;
  static constexpr int kChannelPixels = kChannelRight - kChannelLeft;
  // The thumb's columns, from its offset.
  static constexpr int kThumbFirst = 9;
  static constexpr int kThumbLast = 19;

  explicit SliderClass(QWidget* parent = nullptr);

  // The window that receives WM_SLIDER_HOLD and WM_SLIDER_SEEK; not owned.
  // None: nothing is sent.
  void SetOwner(QObject* owner) { owner_ = owner; }
  // The thumb's offset for the current value, 0 to 319.
  int ThumbOffset() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  // Repaints only the columns between the old and the new thumb when the
  // value changes.
  void sliderChange(SliderChange change) override;

 private:
  enum ThumbLook { kNormal, kFocused, kDragged, kLookCount };

  void Send(QEvent::Type message);
  // The value at channel column x (13..332).
  int ValueAt(int x) const;
  // Columns first to last of the thumbs at two offsets, full height.
  QRect ThumbSpan(int offset, int otherOffset) const;
  void PrepareImages();

  QPointer<QObject> owner_;
  bool dragging_ = false;
  // A key press held the position: only its release seeks, not the release
  // of a key whose press the window took as a shortcut.
  bool keyHolding_ = false;
  int dragStartX_ = 0;
  int dragStartOffset_ = 0;
  int paintedOffset_ = 0;
  // Drawn once: the channel empty and played through, and the thumb's looks.
  QPixmap channelEmpty_;
  QPixmap channelPlayed_;
  std::array<QPixmap, kLookCount> thumbs_;
};

}  // namespace calyra
