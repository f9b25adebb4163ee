/*
 * Loads the whole file as bytes and copies them into native int16 samples.
 */
#include "tests/support/raw_samples.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace calyra::test {

std::vector<std::int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Halving drops an odd last byte: 5 bytes give 2 samples.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace calyra::test
