/*
 * Checks ParseRemoteCommand, which splits a message into an action and a path: the exact
 * upper-case short commands pick transport and volume actions, "/Add" followed by a space appends
 * the rest, and any other text, even one that begins like a command, is a Replace carrying the
 * whole message, quotes included.
 */
#include "player/remote_command.h"

#include <gtest/gtest.h>

#include <string>

namespace calyra {
namespace {

struct RemoteCase {
  const char* message;
  RemoteAction action;
  const char* path;
};

TEST(RemoteCommand, TellsCommandsFromPaths) {
  // A trailing space after "/-" still counts, while lower case "/p" and an unknown letter give
  // None with no path.
  const RemoteCase cases[] = {
      {"/P", RemoteAction::PlayPause, ""},
      {"/R", RemoteAction::Prev, ""},
      {"/S", RemoteAction::Next, ""},
      {"/+", RemoteAction::VolumeUp, ""},
      {"/- ", RemoteAction::VolumeDown, ""},
      {"/Q", RemoteAction::None, ""},
      {"/p", RemoteAction::None, ""},
      {"/Add /music/b.mp3", RemoteAction::Append, "/music/b.mp3"},
      {"/Add", RemoteAction::Append, ""},
      {"/home/me/a.mp3", RemoteAction::Replace, "/home/me/a.mp3"},
      {"/Songs/b.wav", RemoteAction::Replace, "/Songs/b.wav"},
      {"/Applications/c.mp3", RemoteAction::Replace, "/Applications/c.mp3"},
      {"/S.mp3", RemoteAction::Replace, "/S.mp3"},
      {"\"/home/me/with space.mp3\"", RemoteAction::Replace, "\"/home/me/with space.mp3\""},
      {"", RemoteAction::Replace, ""},
  };
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.message);
    const RemoteCommand command = ParseRemoteCommand(c.message);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.path, c.path);
  }
}

TEST(RemoteCommand, LooksAtTheFirst255CharactersOnly) {
  const std::string path = "/music/" + std::string(300, 'x') + ".mp3";
  // The message is cut to 255 characters before parsing, so after the five-character "/Add "
  // prefix 250 remain for the path.
  EXPECT_EQ(ParseRemoteCommand(path).path, path.substr(0, 255));
  EXPECT_EQ(ParseRemoteCommand("/Add " + path).path, path.substr(0, 250));
}

}  // namespace
}  // namespace calyra
