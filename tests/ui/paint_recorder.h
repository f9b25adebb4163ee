#pragma once

// Records the regions a widget is asked to paint, to check that a change
// repaints only what it changed.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

#include <vector>

namespace calyra::test {

class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QWidget& widget) { widget.installEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }

  // Delivers the pending repaints, then returns what was painted since the
  // last call.
  std::vector<QRegion> Take() {
    QCoreApplication::processEvents();
    std::vector<QRegion> taken;
    taken.swap(regions);
    return taken;
  }

  std::vector<QRegion> regions;
};

}  // namespace calyra::test
