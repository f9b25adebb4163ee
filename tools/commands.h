#pragma once

#include <optional>
#include <string>

#include "mixing/asio_types.h"
#include "tools/cli.h"

// The subcommands of calyra-tool, one file each; Commands() in cli.cpp lists them.
namespace calyra::cli {

// info FILE: the media reader's view of a song.
int RunInfo(const Invocation& invocation);
// decode FILE OUT.raw [--seek BLOCK]: every block the media reader delivers.
int RunDecode(const Invocation& invocation);
// settings: the start-up settings sequence in the current directory, then the values.
int RunSettings(const Invocation& invocation);
// devices: the output devices of each driver type, as the Options dialog lists them.
int RunDevices(const Invocation& invocation);
// render [options] OUT.wav [FILE|LIST.m3u ...]: the player offline into a WAV
// file, the same bytes on every run (player/player_session.h holds the player).
int RunRender(const Invocation& invocation);
// play [options] FILE|LIST.m3u ...: the player live on a sound device.
int RunPlay(const Invocation& invocation);
// asio-register NAME PATH.so [--description TEXT] [--type 16|17|18]: a driver
// registration in the machine hive.
int RunAsioRegister(const Invocation& invocation);
// asio-unregister NAME: removes it.
int RunAsioUnregister(const Invocation& invocation);
// "16", "17" or "18" as a sample type; nothing otherwise.
std::optional<ASIOSampleType> ParseAsioSampleType(const std::string& text);

}  // namespace calyra::cli
