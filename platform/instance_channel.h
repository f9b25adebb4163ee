#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace calyra {

// A message carries at most this many characters of a command line; more
// are cut off.
inline constexpr std::size_t kMaxInstanceMessageChars = 255;

// The directory of the instance lock and socket: "$XDG_RUNTIME_DIR/calyra"
// when XDG_RUNTIME_DIR names a usable directory, else "/tmp/calyra-UID". The
// directory is made with mode 0700 when missing and refused (nothing, with
// the reason in error) unless it is a real directory owned by this user and
// closed to everyone else.
std::optional<std::string> InstanceDirectory(std::string& error);

// The one running player of a user. The first instance holds a lock file in
// the instance directory and listens on a local socket next to it; a second
// instance finds the lock taken and sends its command line there.
//
// Only peers of `allowedUid` (this user) are heard: the server checks each
// connection's credentials. A message is what a peer writes before it closes
// the connection, cut at kMaxInstanceMessageChars and at its first NUL; a
// peer that takes longer than a second is dropped, so no peer can hold up
// the next one. A socket file left by an instance that crashed is replaced.
class InstanceChannel {
 public:
  // Called on the channel's own thread, one message at a time; it should hand
  // the text to its owner's thread and return.
  using MessageHandler = std::function<void(std::string text)>;

  // Takes the lock in `directory` and starts listening. Null when another
  // instance holds the lock (error empty), or on failure (error says why).
  static std::unique_ptr<InstanceChannel> Listen(const std::string& directory, MessageHandler onMessage,
                                                 std::string& error, uid_t allowedUid = ::getuid());
  // Sends `text` (cut at kMaxInstanceMessageChars) to the instance that holds
  // the lock, waiting up to two seconds for it to listen. False with the
  // reason in error.
  static bool Send(const std::string& directory, std::string_view text, std::string& error);

  // Stops listening, joins the thread, removes the socket file and releases
  // the lock.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

 private:
  InstanceChannel(int lockFd, int listenFd, int wakeFd, std::string socketPath, MessageHandler onMessage,
                  uid_t allowedUid);
  void Serve();
  void Receive(int connection);

  const int lockFd_;
  const int listenFd_;
  const int wakeFd_;  // readable once the destructor asks the thread to end
  const std::string socketPath_;
  const MessageHandler onMessage_;
  const uid_t allowedUid_;
  std::thread thread_;
};

}  // namespace calyra
