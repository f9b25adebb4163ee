/*
 * Implements the latched command button. Mouse and space-bar input drive SetPushed, whose changes
 * feed SelectChanged. SelectChanged latches on the first press and afterwards only counts changes
 * until Release or Enable clears the latch. The current slot picks which bitmap paintEvent draws,
 * and focus changes switch between the plain and focus looks unless the button is latched.
 */
#include "ui/my_button.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/artwork.h"
#include "ui/window_messages.h"

namespace calyra {

MyButton::MyButton(int controlId, const QString& caption, const QString& image, QSize size, QWidget* parent)
    : QWidget(parent), images_(LoadImages(image)) {
  setObjectName(QString::number(controlId));
  setAccessibleName(caption);
  setFixedSize(size);
  // Strong focus lets both tab and click give the button the keyboard focus, which the space bar
  // needs.
  setFocusPolicy(Qt::StrongFocus);
}

std::array<QPixmap, 3> MyButton::LoadImages(const QString& image) {
  return {LoadBitmap(image + QStringLiteral("U")), LoadBitmap(image + QStringLiteral("D")),
          LoadBitmap(image + QStringLiteral("UF"))};
}

void MyButton::ReplaceImages(const std::array<QPixmap, 3>& images) {
  images_ = images;
  current_ = focused_ ? kUpFocus : kUp;
}

void MyButton::Enable() {
  latched_ = false;
  selectCount_ = 0;
  current_ = kUp;
  // repaint draws the up image at once, before the button is enabled again.
  repaint();
  setEnabled(true);
}

void MyButton::Release() {
  if (!latched_) return;
  latched_ = false;
  selectCount_ = 0;
  current_ = focused_ ? kUpFocus : kUp;
  update();
}

void MyButton::Redraw() { repaint(); }

void MyButton::paintEvent(QPaintEvent*) {
  const QPixmap& image = images_[current_];
  if (image.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, image);
}

void MyButton::SelectChanged(bool selected) {
  // Example: the press latches with count 0 and the release adds 1, so clicked fires with
  // SelectCount 1; dragging out and back in before the release adds 2 more.
  if (latched_) {
    ++selectCount_;
    return;
  }
  if (selected) {
    latched_ = true;
    focused_ = true;
    selectCount_ = 0;
    current_ = kPressed;
  }
  update();
}

void MyButton::SetPushed(bool pushed) {
  // Repeated values are dropped, so only real changes reach the latch count.
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  SelectChanged(pushed);
}

bool MyButton::StrictlyInside(QPoint point) const {
  // Leaves out the one-pixel border: on a button 10 pixels wide only x from 1 to 8 counts.
  return point.x() > 0 && point.x() < width() - 1 && point.y() > 0 && point.y() < height() - 1;
}

void MyButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  mousePress_ = true;
  SetPushed(true);
}

void MyButton::mouseMoveEvent(QMouseEvent* event) {
  if (!mousePress_) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  // While the mouse press lasts, moving in and out of the button toggles the pushed state.
  SetPushed(rect().contains(event->position().toPoint()));
}

void MyButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const QPoint point = event->position().toPoint();
  if (mousePress_) {
    mousePress_ = false;
    SetPushed(false);
    if (rect().contains(point)) Q_EMIT clicked();
  }
  // Sent after any left-button release outside the strict interior, whether or not the press began
  // here, so the owner can release a latched button.
  if (!StrictlyInside(point) && owner_) {
    QEvent release(WM_BUTTON_RELEASE);
    QCoreApplication::sendEvent(owner_, &release);
  }
}

void MyButton::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  Q_EMIT doubleClicked();
}

bool MyButton::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Accepting the override keeps a plain Space from firing the window's shortcut, so the key
    // press reaches keyPressEvent.
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void MyButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Ignored during a mouse press so that the two inputs do not fight over the pushed state.
  if (!mousePress_) SetPushed(true);
}

void MyButton::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  // A held key repeats its presses only; its one release clicks.
  if (event->isAutoRepeat() || mousePress_ || !pushed_) return;
  SetPushed(false);
  Q_EMIT clicked();
}

void MyButton::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // A latched button keeps its pressed look when the focus comes or goes.
  current_ = latched_ ? kPressed : kUpFocus;
  focused_ = true;
  update();
}

void MyButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // A press in progress ends without a click.
  mousePress_ = false;
  SetPushed(false);
  current_ = latched_ ? kPressed : kUp;
  update();
  focused_ = false;
}

}  // namespace calyra
