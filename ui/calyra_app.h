#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace calyra {

// The program (CCalyraApp): writes the version into the options key, makes
// sure one player runs per user, and runs the main window until it closes.
//
// The first instance holds the instance lock and listens on its socket
// (platform/instance_channel.h); its command line's files go into the play
// list. A second instance sends its command line to the first and ends with
// 0 (1 when the first cannot be reached); it needs no display. The first
// instance takes such messages once its first engine has been made.
//
// CALYRA_SCREENSHOT=PATH: once a song plays, the window waits a moment,
// writes itself as a PNG into PATH and closes. With CALYRA_SCREENSHOT_DIALOG
// set to 149 (the signal generator) or 150 (Options) too, that dialog opens
// once the engine has been made and is written instead. SIGINT and SIGTERM
// close the window as its Exit button does. The window is an MPRIS player on
// the session bus, when there is one (ui/mpris_service.h).
int RunCalyra(int argc, char** argv);

// "--help" (or "-h") and "--version" as the first argument: writes the usage
// or the version to `out` and gives the exit status (0, 1 when it could not be
// written); nothing for any other command line.
std::optional<int> InfoOption(std::span<const std::string> args, std::FILE* out);

// Relative paths of a command line made absolute against `directory`;
// arguments that start with "/" (absolute paths and the remote commands) or
// with a double quote stay as they are.
std::vector<std::string> CommandLinePaths(std::span<const std::string> args, const std::string& directory);
// What a second instance sends: CommandLinePaths joined by single blanks.
std::string CommandLineText(std::span<const std::string> args, const std::string& directory);

}  // namespace calyra
