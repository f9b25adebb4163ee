#pragma once

// The host side of the driver's message callback, shared by both mixers.

#include <cstdint>

namespace calyra {

// The answer a mixer gives to a driver message: which selectors it supports, its
// engine version, and 1 for a reset request (on which the mixer also stops its
// device), a resync request and changed latencies; 0 for anything else.
std::int32_t AnswerHostMessage(std::int32_t selector, std::int32_t value);

}  // namespace calyra
