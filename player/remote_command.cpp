/*
 * Maps a message to a RemoteAction by its shape, looking at no more than its first 255 characters.
 * A two-character command is matched after trailing blanks are trimmed, while Append and Replace
 * keep the text untrimmed.
 */
#include "player/remote_command.h"

namespace calyra {
namespace {

constexpr std::size_t kMaxMessageChars = 255;
// "/A" and the path from the sixth character on: the command word is five long.
constexpr std::size_t kAppendPathOffset = 5;

std::string_view TrimEnd(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

RemoteCommand ParseRemoteCommand(std::string_view message) {
  message = message.substr(0, kMaxMessageChars);
  const std::string_view trimmed = TrimEnd(message);
  // An unknown letter after the slash gives None rather than a path.
  if (trimmed.size() == 2 && trimmed[0] == '/') {
    switch (trimmed[1]) {
      case '+':
        return {RemoteAction::VolumeUp, {}};
      case '-':
        return {RemoteAction::VolumeDown, {}};
      case 'P':
        return {RemoteAction::PlayPause, {}};
      case 'R':
        return {RemoteAction::Prev, {}};
      case 'S':
        return {RemoteAction::Next, {}};
      default:
        return {};
    }
  }
  const std::string_view firstWord = message.substr(0, message.find(' '));
  // A later "/" or "." anywhere in the first word makes the message a path.
  if (firstWord.starts_with("/A") && firstWord.find_first_of("/.", 1) == std::string_view::npos) {
    // For "/Add /m/x.ogg" the path is "/m/x.ogg"; a message of five characters or fewer gives an
    // empty path.
    const std::string_view path = message.size() > kAppendPathOffset ? message.substr(kAppendPathOffset) : "";
    return {RemoteAction::Append, std::string(path)};
  }
  return {RemoteAction::Replace, std::string(message)};
}

}  // namespace calyra
