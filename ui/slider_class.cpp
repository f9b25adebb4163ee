/*
 * Draws and drives the song position slider. The channel and thumb images are drawn once. Each
 * paint then copies the played channel up to the thumb's centre, the empty channel after it, and
 * the thumb in its current look. The mouse and key handlers convert between pixel offsets and
 * values with ThumbOffset and ValueAt, and bracket each user change with WM_SLIDER_HOLD and
 * WM_SLIDER_SEEK, sent synchronously to the owner. sliderChange records the painted offset, so a
 * value change repaints only the columns the thumb crossed.
 */
#include "ui/slider_class.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/window_messages.h"

namespace calyra {

namespace {

// Presses outside these client coordinates are dropped.
constexpr int kPressLeft = 8;
constexpr int kPressRight = 336;
constexpr int kPressTop = 2;
constexpr int kPressBottom = 21;

// Columns 9 to 19 inclusive, so 11 pixels.
constexpr int kThumbWidth = SliderClass::kThumbLast - SliderClass::kThumbFirst + 1;
constexpr int kThumbTop = 3;
constexpr int kThumbHeight = 17;
// The thumb's centre column, from its offset; the channel is drawn between
// the centres at both ends.
constexpr int kThumbCentre = SliderClass::kThumbFirst + kThumbWidth / 2;

const QColor kAccent(0, 136, 255);

// SliderNoAction marks the keys that the slider passes on to QWidget.
QAbstractSlider::SliderAction TrackbarAction(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      return QAbstractSlider::SliderSingleStepSub;
    case Qt::Key_Right:
    case Qt::Key_Down:
      return QAbstractSlider::SliderSingleStepAdd;
    case Qt::Key_PageUp:
      return QAbstractSlider::SliderPageStepSub;
    case Qt::Key_PageDown:
      return QAbstractSlider::SliderPageStepAdd;
    case Qt::Key_Home:
      return QAbstractSlider::SliderToMinimum;
    case Qt::Key_End:
      return QAbstractSlider::SliderToMaximum;
    default:
      return QAbstractSlider::SliderNoAction;
  }
}

// The keys that hold the position while pressed and seek when released.
bool HoldsPosition(int key) {
  // Home and End are excluded, so they move the slider without a hold or a seek.
  const QAbstractSlider::SliderAction action = TrackbarAction(key);
  return action != QAbstractSlider::SliderNoAction && action != QAbstractSlider::SliderToMinimum &&
         action != QAbstractSlider::SliderToMaximum;
}

}  // namespace

SliderClass::SliderClass(QWidget* parent) : QAbstractSlider(parent) {
  setObjectName(QStringLiteral("1009"));
  setOrientation(Qt::Horizontal);
  setRange(0, 100);
  setFixedSize(kSize);
  setFocusPolicy(Qt::TabFocus);
  // Uses the fixed kSize, so the images fit only this size.
  PrepareImages();
}

void SliderClass::PrepareImages() {
  // kThumbCentre is 9 + 11 / 2 = 14, so the channel runs from x 11.5 to 335.5, just past the thumb
  // centres at offset 0 (14) and offset 319 (333).
  const QRectF channel(kThumbCentre - 2.5, kSize.height() / 2 - 1.5, kChannelPixels + 5, 4);
  const auto drawChannel = [&](QPixmap& pixmap, const QColor& fill, const QColor& edge) {
    pixmap = QPixmap(kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(channel, 2, 2);
  };
  // Both pixmaps cover the whole control; paintEvent takes its columns from one or the other.
  drawChannel(channelEmpty_, QColor(0x0b, 0x0c, 0x0f), QColor(0x2c, 0x31, 0x3b));
  drawChannel(channelPlayed_, kAccent, kAccent.lighter(125));

  const auto drawThumb = [](QPixmap& pixmap, const QColor& top, const QColor& bottom, const QColor& edge) {
    pixmap = QPixmap(kThumbWidth, kThumbHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, kThumbHeight);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(fill);
    // The half-pixel inset puts the 1-pixel pen on pixel centres, so the edge stays inside the
    // pixmap.
    painter.drawRoundedRect(QRectF(0.5, 0.5, kThumbWidth - 1, kThumbHeight - 1), 3, 3);
  };
  drawThumb(thumbs_[kNormal], QColor(0xea, 0xee, 0xf3), QColor(0xbc, 0xc4, 0xcf), QColor(0x0e, 0x10, 0x14));
  drawThumb(thumbs_[kFocused], QColor(0xea, 0xee, 0xf3), QColor(0xbc, 0xc4, 0xcf), kAccent);
  drawThumb(thumbs_[kDragged], QColor(0xb2, 0xbb, 0xc7), QColor(0x97, 0xa1, 0xae), kAccent);
}

int SliderClass::ThumbOffset() const {
  // An empty range gives 0 instead of dividing by zero.
  if (maximum() <= minimum()) return 0;
  return static_cast<int>(std::floor(static_cast<float>(value() - minimum()) /
                                     static_cast<float>(maximum() - minimum()) * static_cast<float>(kChannelPixels)));
}

// Range 0..100: x 13 gives 0, x 332 gives 100, x 172 gives floor(159 / 319 × 100) = 49. x is not
// clamped here; the callers clamp it.
int SliderClass::ValueAt(int x) const {
  return static_cast<int>(std::floor(static_cast<float>(x - kChannelLeft) / static_cast<float>(kChannelPixels) *
                                     static_cast<float>(maximum() - minimum()))) +
         minimum();
}

// Offsets 10 and 40 give columns 19 to 59, width 41.
QRect SliderClass::ThumbSpan(int offset, int otherOffset) const {
  const int first = std::min(offset, otherOffset) + kThumbFirst;
  const int last = std::max(offset, otherOffset) + kThumbLast;
  return {first, 0, last - first + 1, height()};
}

void SliderClass::Send(QEvent::Type message) {
  // owner_ is a QPointer, so a destroyed owner reads as null and nothing is sent.
  if (!owner_) return;
  QEvent event(message);
  QCoreApplication::sendEvent(owner_, &event);
}

void SliderClass::paintEvent(QPaintEvent*) {
  const int offset = ThumbOffset();
  const int centre = offset + kThumbCentre;
  QPainter painter(this);
  painter.drawPixmap(QRect(0, 0, centre, height()), channelPlayed_, QRect(0, 0, centre, height()));
  painter.drawPixmap(QRect(centre, 0, width() - centre, height()), channelEmpty_,
                     QRect(centre, 0, width() - centre, height()));
  // The dragged look wins over the focused look.
  const ThumbLook look = dragging_ ? kDragged : hasFocus() ? kFocused : kNormal;
  painter.drawPixmap(offset + kThumbFirst, kThumbTop, thumbs_[look]);
}

void SliderClass::sliderChange(SliderChange change) {
  const int offset = ThumbOffset();
  if (change == SliderValueChange) {
    // An unchanged offset needs no repaint: on a range of 0..1000, values 0 and 1 both give offset
    // 0.
    if (offset != paintedOffset_) update(ThumbSpan(paintedOffset_, offset));
  } else {
    QAbstractSlider::sliderChange(change);
  }
  // Updated for every change, so the next value change measures from the offset actually drawn.
  paintedOffset_ = offset;
}

void SliderClass::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const QPoint point = event->position().toPoint();
  // The press is accepted but does nothing, so it does not reach the parent.
  if (point.x() < kPressLeft || point.x() > kPressRight || point.y() < kPressTop || point.y() > kPressBottom) return;
  // A press at x 10 counts as column 13, which is the minimum.
  const int x = std::clamp(point.x(), kChannelLeft, kChannelRight);
  Send(WM_SLIDER_HOLD);
  const int offset = ThumbOffset();
  // The hit test uses the clamped x, and the drag start keeps the unclamped one.
  if (x >= offset + kThumbFirst && x <= offset + kThumbLast) {
    dragging_ = true;
    dragStartX_ = point.x();
    dragStartOffset_ = offset;
    setFocus(Qt::MouseFocusReason);
    setSliderDown(true);
    update(ThumbSpan(offset, offset));
    return;
  }
  setValue(ValueAt(x));
  Send(WM_SLIDER_SEEK);
}

void SliderClass::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) {
    event->ignore();
    return;
  }
  // Start offset 100 pressed at x 120, with the mouse now at 150, gives offset 130, and so the
  // value at column 143.
  const int offset = std::clamp(dragStartOffset_ + event->position().toPoint().x() - dragStartX_, 0, kChannelPixels);
  setSliderPosition(ValueAt(kChannelLeft + offset));
}

void SliderClass::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) {
    event->ignore();
    return;
  }
  dragging_ = false;
  setSliderDown(false);
  // Repaints the thumb, which leaves its dragged look.
  update(ThumbSpan(ThumbOffset(), ThumbOffset()));
  Send(WM_SLIDER_SEEK);
}

void SliderClass::keyPressEvent(QKeyEvent* event) {
  const SliderAction action = TrackbarAction(event->key());
  if (action == SliderNoAction) {
    // Non-slider keys go to QWidget, which passes them on to the parent.
    QWidget::keyPressEvent(event);
    return;
  }
  if (HoldsPosition(event->key())) {
    keyHolding_ = true;
    // An auto-repeated press sends WM_SLIDER_HOLD again.
    Send(WM_SLIDER_HOLD);
  }
  triggerAction(action);
}

void SliderClass::keyReleaseEvent(QKeyEvent* event) {
  if (TrackbarAction(event->key()) == SliderNoAction) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  // A held key repeats its presses only; its one release seeks.
  if (HoldsPosition(event->key()) && !event->isAutoRepeat() && std::exchange(keyHolding_, false)) {
    Send(WM_SLIDER_SEEK);
  }
}

}  // namespace calyra
