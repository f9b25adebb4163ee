/*
 * Answers driver messages. A selector-supported query is checked against a fixed list, the
 * engine-version query gets 2, reset, resync and latency-change requests get 1, and every other
 * selector gets 0.
 */
#include "mixing/host_messages.h"

#include "mixing/asio_types.h"

namespace calyra {
namespace {

constexpr std::int32_t kHostEngineVersion = 2;

bool SelectorSupported(std::int32_t selector) {
  switch (selector) {
    case kASIOEngineVersion:
    case kASIOResetRequest:
    case kASIOResyncRequest:
    case kASIOLatenciesChanged:
    case kASIOSupportsTimeInfo:
    case kASIOSupportsTimeCode:
    case kASIOSupportsInputMonitor:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::int32_t AnswerHostMessage(std::int32_t selector, std::int32_t value) {
  switch (selector) {
    case kASIOSelectorSupported:
      // Here `value` carries the selector being asked about, not a setting.
      return SelectorSupported(value) ? 1 : 0;
    case kASIOEngineVersion:
      return kHostEngineVersion;
    case kASIOResetRequest:
    case kASIOResyncRequest:
    case kASIOLatenciesChanged:
      return 1;
    default:
      return 0;
  }
}

}  // namespace calyra
