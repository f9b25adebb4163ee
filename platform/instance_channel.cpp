/*
 * Keeps one player per user. The first instance takes an exclusive flock on a lock file in a
 * private directory and serves a Unix stream socket beside it, while later instances connect to
 * that socket and write their command line. Listen sets up the lock, the listening socket and an
 * eventfd, then starts a thread in Serve, which accepts one connection at a time and hands it to
 * Receive. Receive checks the peer's uid, reads until the peer closes, a second passes or the
 * buffer is full, and then calls the handler. The destructor makes the eventfd readable so both
 * poll loops return, joins the thread, and removes the socket before giving up the lock.
 */
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace calyra {
namespace {

constexpr const char* kLockName = "calyra.lock";
constexpr const char* kSocketName = "calyra.sock";
// Bounds the time spent on one peer in Receive; a slower peer is dropped and its text is never
// delivered.
constexpr int kPeerTimeoutMs = 1000;
constexpr int kListenBacklog = 8;
// Send retries a missing or refusing socket for this long, once every kConnectRetry.
constexpr auto kSendPatience = std::chrono::seconds(2);
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

std::string Reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Owns a descriptor until Release hands it on, so each early return in Listen closes whatever was
// opened so far.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A private directory: ours, a directory (not a link to one) and closed to others.
bool IsPrivateDirectory(const std::string& path, std::string& error) {
  // lstat rather than stat: a symlink reports itself, fails S_ISDIR and is refused instead of
  // followed.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    error = Reason("cannot use " + path, errno);
    return false;
  }
  // Refused unless it is a directory owned by this uid with every group and other permission bit
  // clear; 0700 passes, 0750 fails.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    error = path + " is not a private directory of this user";
    return false;
  }
  return true;
}

bool MakePrivateDirectory(const std::string& path, std::string& error) {
  // An existing path is accepted here and then checked, so a directory made by another user or
  // with looser modes is still refused.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Reason("cannot make " + path, errno);
    return false;
  }
  return IsPrivateDirectory(path, error);
}

bool SocketAddress(const std::string& path, sockaddr_un& address, std::string& error) {
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is already
  // too long.
  if (path.size() >= sizeof address.sun_path) {
    error = "the socket path is too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string Cut(std::string_view text) {
  // Cuts at the first NUL, then at kMaxInstanceMessageChars: ab, NUL, cd gives ab, and 300 plain
  // characters give the first 255.
  text = text.substr(0, text.find('\0'));
  return std::string(text.substr(0, kMaxInstanceMessageChars));
}

}  // namespace

std::optional<std::string> InstanceDirectory(std::string& error) {
  // XDG_RUNTIME_DIR is used only when it is absolute and itself private; the reason its check
  // failed is dropped because the /tmp fallback follows.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::string ignored;
    if (IsPrivateDirectory(runtime, ignored)) {
      const std::string directory = std::string(runtime) + "/calyra";
      if (!MakePrivateDirectory(directory, error)) return std::nullopt;
      return directory;
    }
  }
  // For uid 1000 this is /tmp/calyra-1000; the private check refuses one that another user made
  // first.
  const std::string directory = "/tmp/calyra-" + std::to_string(::getuid());
  if (!MakePrivateDirectory(directory, error)) return std::nullopt;
  return directory;
}

std::unique_ptr<InstanceChannel> InstanceChannel::Listen(const std::string& directory, MessageHandler onMessage,
                                                         std::string& error, uid_t allowedUid) {
  // Cleared first, so a caller can tell another running instance (null, empty error) from a
  // failure (null, reason given).
  error.clear();
  const std::string lockPath = directory + "/" + kLockName;
  // O_NOFOLLOW refuses a lock path that is a symlink.
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.Get() < 0) {
    error = Reason("cannot open " + lockPath, errno);
    return nullptr;
  }
  // Non-blocking: EWOULDBLOCK means another instance holds the lock and returns null with the
  // error left empty. The lock lasts as long as lockFd_ stays open.
  if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error = Reason("cannot lock " + lockPath, errno);
    return nullptr;
  }
  const std::string socketPath = directory + "/" + kSocketName;
  sockaddr_un address;
  if (!SocketAddress(socketPath, address, error)) return nullptr;
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.Get() < 0) {
    error = Reason("cannot make a socket", errno);
    return nullptr;
  }
  // Holding the lock, any socket file there is one a crashed instance left.
  ::unlink(socketPath.c_str());
  // bind fails when the path already exists, which is why the old socket file is unlinked first.
  if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.Get(), kListenBacklog) != 0) {
    error = Reason("cannot listen on " + socketPath, errno);
    return nullptr;
  }
  // The counter starts at zero; the destructor's write makes it readable and so wakes the polls in
  // Serve and Receive.
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.Get() < 0) {
    error = Reason("cannot make an event", errno);
    return nullptr;
  }
  // From here the channel owns every descriptor; if the thread cannot start, destroying the
  // channel closes them, unlinks the socket and releases the lock.
  std::unique_ptr<InstanceChannel> channel(new InstanceChannel(lock.Release(), listener.Release(), wake.Release(),
                                                               socketPath, std::move(onMessage), allowedUid));
  try {
    // The thread gets a raw pointer; the destructor joins it before any member goes away.
    channel->thread_ = std::thread([raw = channel.get()] { raw->Serve(); });
  } catch (const std::system_error& failure) {
    error = std::string("cannot start the instance channel: ") + failure.what();
    return nullptr;
  }
  return channel;
}

bool InstanceChannel::Send(const std::string& directory, std::string_view text, std::string& error) {
  const std::string socketPath = directory + "/" + kSocketName;
  sockaddr_un address;
  if (!SocketAddress(socketPath, address, error)) return false;
  // Cut before sending, so the server never gets more than it would keep.
  const std::string message = Cut(text);
  const auto giveUp = std::chrono::steady_clock::now() + kSendPatience;
  // A new socket for each attempt, since a socket whose connect failed is not reused.
  for (;;) {
    Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.Get() < 0) {
      error = Reason("cannot make a socket", errno);
      return false;
    }
    if (::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      std::size_t sent = 0;
      while (sent < message.size()) {
        // MSG_NOSIGNAL turns a peer that closed early into EPIPE instead of a SIGPIPE that would
        // end the process; a short write resumes where it stopped.
        const ssize_t written = ::send(connection.Get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (written < 0) {
          if (errno == EINTR) continue;
          error = Reason("cannot send to the running player", errno);
          return false;
        }
        sent += static_cast<std::size_t>(written);
      }
      // The connection closes as its Fd leaves scope, and that close is what ends the message for
      // Receive.
      return true;
    }
    // The first instance may hold the lock but not listen yet.
    if ((errno != ENOENT && errno != ECONNREFUSED) || std::chrono::steady_clock::now() >= giveUp) {
      error = Reason("cannot reach the running player at " + socketPath, errno);
      return false;
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
}

InstanceChannel::InstanceChannel(int lockFd, int listenFd, int wakeFd, std::string socketPath,
                                 MessageHandler onMessage, uid_t allowedUid)
    : lockFd_(lockFd),
      listenFd_(listenFd),
      wakeFd_(wakeFd),
      socketPath_(std::move(socketPath)),
      onMessage_(std::move(onMessage)),
      allowedUid_(allowedUid) {}

InstanceChannel::~InstanceChannel() {
  const std::uint64_t one = 1;
  // Makes wakeFd_ readable, which ends Serve's loop and any Receive under way.
  [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  // Not joinable only when Listen could not start the thread. The socket file is removed while the
  // lock is still held, so it cannot remove the socket of an instance that takes the lock next.
  if (thread_.joinable()) thread_.join();
  ::unlink(socketPath_.c_str());
  ::close(listenFd_);
  ::close(wakeFd_);
  ::close(lockFd_);  // releases the lock
}

void InstanceChannel::Serve() {
  for (;;) {
    // The wake descriptor is looked at first, so a pending stop wins over waiting connections.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    // Any poll error other than EINTR ends the thread, and the channel then accepts nothing more
    // until it is destroyed.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) return;
    if ((fds[1].revents & POLLIN) == 0) continue;
    // Non-blocking so that Receive's own poll governs every wait; the connection is closed when
    // this Fd leaves scope after Receive returns.
    const Fd connection(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.Get() >= 0) Receive(connection.Get());
  }
}

void InstanceChannel::Receive(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // SO_PEERCRED gives the uid of the connecting process; a connection of any other uid, or one
  // whose credentials cannot be read, is closed unread.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != allowedUid_) return;
  // Reading stops once these kMaxInstanceMessageChars + 1 bytes are filled, without waiting for
  // the peer to close.
  char buffer[kMaxInstanceMessageChars + 1];
  std::size_t received = 0;
  // One deadline for the whole message, not one per read, so a peer that sends a byte at a time is
  // still dropped after a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  while (received < sizeof buffer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fds[2] = {{connection, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // Also waits on the wake descriptor, so the destructor never waits out a slow peer.
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return;
    if ((fds[1].revents & POLLIN) != 0) return;
    // EINTR or a poll that timed out loops back to recompute the time left; once none is left the
    // message is dropped.
    if (ready <= 0) continue;
    const ssize_t got = ::recv(connection, buffer + received, sizeof buffer - received, 0);
    // Zero means the peer closed: the message is complete.
    if (got == 0) break;
    if (got < 0) {
      // EAGAIN on the non-blocking socket only means no data after all, so it waits again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    received += static_cast<std::size_t>(got);
  }
  // A longer message is cut; what it holds beyond the cut is never read.
  if (onMessage_) onMessage_(Cut(std::string_view(buffer, received)));
}

}  // namespace calyra
