// The test driver module: a FakeAsioDriver behind the factory a host looks up.
// CALYRA_FAKE_ASIO chooses its answers ("init=0 outputs=0 type=19 create=-994
// start=-999 ready=-1000 rate=48000 frames=N null=1"); the last driver made is
// reachable through CalyraFakeAsioLast so that a test can run its buffer
// switch and read what the host handed it.

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/fake_asio_driver.h"

namespace {

calyra::test::FakeAsioDriver* last = nullptr;

}  // namespace

extern "C" __attribute__((visibility("default"))) calyra::IASIO* CalyraCreateASIODriver() {
  calyra::test::FakeAsioBehaviour behaviour;
  bool refuse = false;
  const char* text = std::getenv("CALYRA_FAKE_ASIO");
  std::istringstream words(text != nullptr ? text : "");
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = word.substr(0, equals);
    const long value = std::strtol(word.c_str() + equals + 1, nullptr, 10);
    if (key == "init") behaviour.initResult = value != 0;
    if (key == "outputs") behaviour.outputs = static_cast<std::int32_t>(value);
    if (key == "type") behaviour.sampleType = static_cast<calyra::ASIOSampleType>(value);
    if (key == "create") behaviour.createResult = static_cast<calyra::ASIOError>(value);
    if (key == "start") behaviour.startResult = static_cast<calyra::ASIOError>(value);
    if (key == "ready") behaviour.outputReadyResult = static_cast<calyra::ASIOError>(value);
    if (key == "rate") behaviour.keptRate = static_cast<double>(value);
    if (key == "frames") behaviour.blockFrames = static_cast<std::int32_t>(value);
    if (key == "null") refuse = value != 0;
  }
  if (refuse) return nullptr;
  last = new calyra::test::FakeAsioDriver(behaviour);
  return last;
}

extern "C" __attribute__((visibility("default"))) void* CalyraFakeAsioLast() { return last; }
