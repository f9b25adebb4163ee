#pragma once

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace calyra {

// Hands the messages of the single-instance channel (received on its own
// thread) to the main window's thread. Until a window is attached they are
// held, the last kMaxHeld of them, and then delivered first, in order.
//
// Thread-safe. The receiver must outlive every Post after Attach: the channel
// must end before the window goes.
class RemoteInbox {
 public:
  using Deliver = std::function<void(const std::string& text)>;
  static constexpr std::size_t kMaxHeld = 64;

  // Any thread: one message.
  void Post(std::string text);
  // On the receiver's thread: from now on each message is delivered by a
  // queued call of `deliver` on that thread. Later calls do nothing.
  void Attach(QObject* receiver, Deliver deliver);

 private:
  // With mutex_ held.
  void Queue(std::string text);

  std::mutex mutex_;
  QObject* receiver_ = nullptr;
  Deliver deliver_;
  std::deque<std::string> held_;
};

}  // namespace calyra
