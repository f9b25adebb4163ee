#pragma once

#include <string>
#include <string_view>

namespace calyra {

// What a second instance's command line asks of the running player.
enum class RemoteAction {
  None,        // an unknown command: ignored
  VolumeUp,    // "/+": the volume slider one step up
  VolumeDown,  // "/-": one step down
  PlayPause,   // "/P": the Play button
  Prev,        // "/R": a single click on Prev
  Next,        // "/S": the Next button
  Append,      // "/A" and a path from the sixth character on: added to the list
  Replace,     // a path: the list becomes that file or play list, which plays
};

struct RemoteCommand {
  RemoteAction action = RemoteAction::None;
  std::string path;  // Append and Replace
};

// Reads a message (at most 255 characters are looked at). Every absolute path
// here starts with "/" as the commands do, so a command is told from a path by
// its shape: "/P", "/R", "/S", "/+" and "/-" stand alone (trailing blanks
// aside), and "/A" begins a first word without a further "/" or "."; any
// other text is a path.
RemoteCommand ParseRemoteCommand(std::string_view message);

}  // namespace calyra
