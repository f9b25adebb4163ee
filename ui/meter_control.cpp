/*
 * Paints one meter channel. The lit picture is composed once on black at the control's size. Each
 * paint event walks the requested rows in runs of the same kind and fills each run with one draw
 * call.
 */
#include "ui/meter_control.h"

#include <QColor>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstddef>

#include "ui/artwork.h"

namespace calyra {

MeterControl::MeterControl(int controlId, QWidget* parent)
    : QWidget(parent), lit_(kSize), black_(Qt::black), marker_(QColor(0, 136, 255)) {
  setObjectName(QString::number(controlId));
  setFixedSize(kSize);
  // Every pixel of the update area is painted below, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  lit_.fill(Qt::black);
  QPainter painter(&lit_);
  painter.drawPixmap(0, 0, LoadBitmap(QStringLiteral("141")));
}

void MeterControl::Show(const LevelMeter* meter, LevelMeter::Channel channel) {
  meter_ = meter;
  channel_ = channel;
  update();
}

void MeterControl::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect area = event->rect();
  const std::span<const LevelMeter::Row> rows =
      meter_ ? meter_->Rows(channel_) : std::span<const LevelMeter::Row>();
  const int first = std::max(area.top(), 0);
  const int end = area.bottom() + 1;
  // Rows past the meter's row count, or all rows when no meter is shown, are left to the black
  // fill after the loop.
  const int known = std::min(end, static_cast<int>(rows.size()));
  int row = first;
  while (row < known) {
    const LevelMeter::Row kind = rows[static_cast<std::size_t>(row)];
    int runEnd = row + 1;
    while (runEnd < known && rows[static_cast<std::size_t>(runEnd)] == kind) ++runEnd;
    const QRect run(0, row, width(), runEnd - row);
    switch (kind) {
      case LevelMeter::Row::kLit:
        painter.drawPixmap(run, lit_, run);
        break;
      case LevelMeter::Row::kPeak:
        painter.fillRect(run, marker_);
        break;
      case LevelMeter::Row::kBlack:
        painter.fillRect(run, black_);
        break;
    }
    row = runEnd;
  }
  if (row < end) painter.fillRect(QRect(0, row, width(), end - row), black_);
}

}  // namespace calyra
