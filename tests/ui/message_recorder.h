#pragma once

// An owner window for the controls under test: records the messages they
// send it and, for WM_BUTTON_RELEASE, releases the first latched button in
// its order, as the main window does.

#include <QEvent>
#include <QObject>

#include <vector>

#include "ui/my_button.h"
#include "ui/window_messages.h"

namespace calyra::test {

class MessageRecorder : public QObject {
 public:
  bool event(QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != WM_SLIDER_SEEK && type != WM_SLIDER_HOLD && type != WM_BUTTON_RELEASE) return QObject::event(event);
    messages.push_back(type);
    if (type == WM_BUTTON_RELEASE) {
      for (MyButton* button : releaseOrder) {
        if (!button->Latched()) continue;
        released.push_back({button, button->CurrentSlot()});
        button->Release();
        break;
      }
    }
    return true;
  }

  // A button WM_BUTTON_RELEASE released, and the image it showed until then.
  struct Released {
    MyButton* button;
    MyButton::Slot slotBefore;
  };

  std::vector<QEvent::Type> messages;
  std::vector<MyButton*> releaseOrder;
  std::vector<Released> released;
};

}  // namespace calyra::test
