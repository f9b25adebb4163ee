// The hand-over of a second instance's messages to the window's thread: held
// until a window takes them, then delivered in order on its thread.

#include "ui/remote_inbox.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QThread>

#include <string>
#include <thread>
#include <vector>

namespace calyra {
namespace {

TEST(RemoteInbox, HeldMessagesComeFirstAndInOrderOnTheReceiversThread) {
  RemoteInbox inbox;
  QObject receiver;
  std::vector<std::string> delivered;
  bool onReceiversThread = true;
  std::thread channel([&] {
    for (int i = 0; i < static_cast<int>(RemoteInbox::kMaxHeld) + 2; ++i) inbox.Post("held " + std::to_string(i));
  });
  channel.join();
  inbox.Attach(&receiver, [&](const std::string& text) {
    onReceiversThread = onReceiversThread && QThread::currentThread() == receiver.thread();
    delivered.push_back(text);
  });
  std::thread later([&] { inbox.Post("after"); });
  later.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == RemoteInbox::kMaxHeld + 1; }));
  EXPECT_EQ(delivered.front(), "held 2") << "only the last ones are held";
  EXPECT_EQ(delivered[RemoteInbox::kMaxHeld - 1], "held 65");
  EXPECT_EQ(delivered.back(), "after");
  EXPECT_TRUE(onReceiversThread);
}

}  // namespace
}  // namespace calyra
