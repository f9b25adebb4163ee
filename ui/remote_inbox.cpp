/*
 * Post holds each message in a bounded queue until Attach names a receiver; Attach then queues the
 * held messages in arrival order, and later posts go straight to the receiver's thread as queued
 * calls.
 */
#include "ui/remote_inbox.h"

#include <QMetaObject>

#include <utility>

namespace calyra {

void RemoteInbox::Post(std::string text) {
  const std::lock_guard lock(mutex_);
  if (receiver_ == nullptr) {
    // At kMaxHeld (64) the oldest message is dropped, so the newest 64 survive.
    if (held_.size() == kMaxHeld) held_.pop_front();
    held_.push_back(std::move(text));
    return;
  }
  Queue(std::move(text));
}

void RemoteInbox::Attach(QObject* receiver, Deliver deliver) {
  const std::lock_guard lock(mutex_);
  if (receiver_ != nullptr) return;
  receiver_ = receiver;
  deliver_ = std::move(deliver);
  for (std::string& text : held_) Queue(std::move(text));
  held_.clear();
}

void RemoteInbox::Queue(std::string text) {
  QMetaObject::invokeMethod(
      receiver_, [deliver = deliver_, text = std::move(text)] { deliver(text); }, Qt::QueuedConnection);
}

}  // namespace calyra
