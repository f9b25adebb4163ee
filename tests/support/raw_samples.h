#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calyra::test {

// The 16-bit little-endian samples of a raw file (what `calyra-tool decode`
// writes); empty when it cannot be read.
std::vector<std::int16_t> ReadRaw(const std::string& path);

}  // namespace calyra::test
