/*
 * Tests a channel through which a first instance listens on a Unix socket in a directory, and
 * later instances send it short text messages. The Inbox gathers what the handler receives under a
 * mutex and lets a test wait for a given count. Raw peers made with ConnectAndWrite check several
 * cases: cutting of long or NUL-bearing messages, dropping of a peer that never finishes,
 * replacement of a socket file left behind, and refusal of messages from a uid that is not
 * allowed.
 */
#include "platform/instance_channel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wav_fixture.h"

namespace calyra {
namespace {

namespace fs = std::filesystem;

// What the first instance heard, as its owner's thread would take it.
class Inbox {
 public:
  InstanceChannel::MessageHandler Handler() {
    return [this](std::string text) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(text));
      // Wakes Await on every message so it can recheck the count.
      arrived_.notify_all();
    };
  }
  // The messages once `count` have come, or what came within `patience`.
  std::vector<std::string> Await(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // Returns once count messages have arrived or patience runs out, with whatever came, which may
    // be fewer.
    arrived_.wait_for(lock, patience, [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
};

// Connects as a raw peer, writes `bytes` and keeps the connection open until
// the returned socket is closed.
int ConnectAndWrite(const std::string& directory, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The socket file the listening instance serves inside the directory.
  const std::string path = directory + "/calyra.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // MSG_NOSIGNAL makes a send to a closed socket fail with an error instead of raising SIGPIPE.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  return fd;
}

class InstanceChannelTest : public ::testing::Test {
 protected:
  // By default the channel accepts messages from this process's own uid.
  std::unique_ptr<InstanceChannel> Listen(Inbox& inbox, uid_t allowedUid = ::getuid()) {
    std::string error;
    std::unique_ptr<InstanceChannel> channel = InstanceChannel::Listen(dir_.Path(), inbox.Handler(), error, allowedUid);
    EXPECT_NE(channel, nullptr) << error;
    return channel;
  }
  bool Send(const std::string& text) {
    std::string error;
    const bool sent = InstanceChannel::Send(dir_.Path(), text, error);
    EXPECT_TRUE(sent) << error;
    return sent;
  }

  test::TempDir dir_;
};

TEST_F(InstanceChannelTest, TheSecondInstanceFindsTheLockTakenAndIsHeard) {
  Inbox inbox;
  const std::unique_ptr<InstanceChannel> first = Listen(inbox);
  ASSERT_NE(first, nullptr);
  std::string error;
  Inbox unused;
  // A second listener on the same directory gets no channel while the first holds the lock.
  EXPECT_EQ(InstanceChannel::Listen(dir_.Path(), unused.Handler(), error), nullptr);
  EXPECT_EQ(error, "") << "a lock taken is not a failure";

  ASSERT_TRUE(Send("/S"));
  // The space inside the path survives as part of one message.
  ASSERT_TRUE(Send("/home/me/song one.mp3"));
  EXPECT_EQ(inbox.Await(2), (std::vector<std::string>{"/S", "/home/me/song one.mp3"}));
}

TEST_F(InstanceChannelTest, MessagesAreCutAt255CharactersAndTheirFirstNul) {
  Inbox inbox;
  const std::unique_ptr<InstanceChannel> first = Listen(inbox);
  ASSERT_NE(first, nullptr);
  const std::string longText(1000, 'x');
  // 1000 characters are expected to arrive as their first 255.
  ASSERT_TRUE(Send(longText));
  // A raw peer that writes past the limit and never closes is not waited for.
  const int longPeer = ConnectAndWrite(dir_.Path(), std::string(300, 'y'));
  // The NUL ends this message, so only "/P" is heard.
  const int nulPeer = ConnectAndWrite(dir_.Path(), std::string("/P\0junk", 7));
  ::close(nulPeer);
  const std::vector<std::string> heard = inbox.Await(3);
  ::close(longPeer);
  EXPECT_EQ(heard, (std::vector<std::string>{std::string(255, 'x'), std::string(255, 'y'), "/P"}));
}

TEST_F(InstanceChannelTest, APeerThatSaysNothingIsDroppedAndTheNextOneHeard) {
  Inbox inbox;
  const std::unique_ptr<InstanceChannel> first = Listen(inbox);
  ASSERT_NE(first, nullptr);
  const int silent = ConnectAndWrite(dir_.Path(), "/R");  // no end of message: dropped after a second
  ASSERT_TRUE(Send("/+"));
  const std::vector<std::string> heard = inbox.Await(1);
  ::close(silent);
  EXPECT_EQ(heard, std::vector<std::string>{"/+"});
}

TEST_F(InstanceChannelTest, AnotherUsersMessagesAreNotHeard) {
  Inbox inbox;
  // This process is the other user as far as the channel is concerned.
  const std::unique_ptr<InstanceChannel> first = Listen(inbox, ::getuid() + 1);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(Send("/S"));
  // Nothing should arrive within a second and a half.
  EXPECT_EQ(inbox.Await(1, std::chrono::milliseconds(1500)), std::vector<std::string>{});
}

TEST_F(InstanceChannelTest, ASocketLeftByACrashIsReplacedAndTheLockFreedOnExit) {
  // What a crashed instance leaves: a socket file nobody listens on.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir_.Path() + "/calyra.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Binding without listening leaves a socket file that refuses connections.
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  Inbox inbox;
  std::unique_ptr<InstanceChannel> first = Listen(inbox);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(Send("/P"));
  EXPECT_EQ(inbox.Await(1), std::vector<std::string>{"/P"});
  // Destroying the channel removes the socket file and releases the lock.
  first.reset();
  EXPECT_FALSE(fs::exists(path));
  std::string error;
  EXPECT_FALSE(InstanceChannel::Send(dir_.Path(), "/P", error)) << "nobody listens any more";
  Inbox next;
  EXPECT_NE(Listen(next), nullptr) << "the lock was released";
}

TEST(InstanceDirectory, IsPrivateAndRefusesADirectoryOthersCanEnter) {
  test::TempDir runtime;
  ASSERT_EQ(::chmod(runtime.Path().c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  std::string error;
  // Creates calyra inside XDG_RUNTIME_DIR and gives it mode 0700.
  const std::optional<std::string> directory = InstanceDirectory(error);
  ASSERT_TRUE(directory) << error;
  EXPECT_EQ(*directory, runtime.Path() + "/calyra");
  struct stat info {};
  ASSERT_EQ(::stat(directory->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Once group and others can enter the directory, the next call refuses it and reports why.
  ASSERT_EQ(::chmod(directory->c_str(), 0755), 0);
  EXPECT_FALSE(InstanceDirectory(error));
  EXPECT_NE(error.find("not a private directory"), std::string::npos) << error;
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace calyra
