#pragma once

#include <QRect>
#include <QSize>

namespace calyra {

// Dialog units to pixels as the dialog font maps them: x × 1.5, y × 1.625,
// each rounded to the nearest pixel (halves up). Positions and sizes are
// mapped separately, so every control of one size in units gets one size in
// pixels wherever it sits (23 × 12 units are 35 × 20 pixels).
constexpr int DialogX(int units) { return (units * 3 + 1) / 2; }
constexpr int DialogY(int units) { return (units * 13 + 4) / 8; }

constexpr QSize DialogSize(int width, int height) { return {DialogX(width), DialogY(height)}; }
constexpr QRect DialogRect(int x, int y, int width, int height) {
  return {DialogX(x), DialogY(y), DialogX(width), DialogY(height)};
}

}  // namespace calyra
