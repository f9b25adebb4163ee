// The built-in bitmaps: every one the player names, as an uncompressed 24-bit
// BMP of its size, and a meter that goes from green through amber to red.

#include "ui/artwork.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace calyra {
namespace {

// Reads count bytes starting at at as a little-endian unsigned number, folding in from the highest
// byte down. For example, bytes 0x18 0x00 at offset 28 give 24.
std::uint32_t Little(const QByteArray& bytes, int at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

TEST(ArtworkTest, EveryNamedBitmapIsBuiltInAsAnUncompressed24BitBmpOfItsSize) {
  struct Bitmap {
    QString name;
    QSize size;
  };
  std::vector<Bitmap> bitmaps = {{QStringLiteral("141"), {15, 132}}, {QStringLiteral("142"), {411, 206}},
                                 {QStringLiteral("143"), {8, 8}},    {QStringLiteral("148"), {8, 8}},
                                 {QStringLiteral("128"), {64, 64}}};
  // Ten buttons in three looks each add 30 names: the BROWSE ones are 330 by 24 and the rest 35 by
  // 20, for 35 bitmaps in all.
  for (const char* button : {"BROWSE", "PLAY", "PAUSE", "PREV", "NEXT", "STOP", "EXIT", "SHUFFLE", "SIGGEN",
                             "OPTIONS"}) {
    for (const char* look : {"U", "D", "UF"}) {
      const QString name = QString::fromLatin1(button) + QString::fromLatin1(look);
      bitmaps.push_back({name, name.startsWith(QStringLiteral("BROWSE")) ? QSize(330, 24) : QSize(35, 20)});
    }
  }
  for (const Bitmap& bitmap : bitmaps) {
    SCOPED_TRACE(bitmap.name.toStdString());
    EXPECT_EQ(LoadBitmap(bitmap.name).size(), bitmap.size);
    // Besides the loaded size, the raw resource file is read so its header can be checked
    // directly.
    QFile file(QStringLiteral(":/res/") + bitmap.name + QStringLiteral(".bmp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // 54 bytes covers the 14-byte file header and a 40-byte info header, whose fields are read
    // below: width at 18, height at 22, bits per pixel at 28, compression at 30.
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(Little(bytes, 18, 4), static_cast<std::uint32_t>(bitmap.size.width()));
    // A positive height, as required here, means the rows are stored bottom-up.
    EXPECT_EQ(Little(bytes, 22, 4), static_cast<std::uint32_t>(bitmap.size.height()));
    EXPECT_EQ(Little(bytes, 28, 2), 24u) << "bits per pixel";
    EXPECT_EQ(Little(bytes, 30, 4), 0u) << "uncompressed";
  }
  // An unknown name yields a null pixmap rather than failing.
  EXPECT_TRUE(LoadBitmap(QStringLiteral("NOSUCH")).isNull());
}

TEST(ArtworkTest, TheMeterGoesFromGreenThroughAmberToRed) {
  const QImage meter = LoadBitmap(QStringLiteral("141")).toImage();
  ASSERT_EQ(meter.height(), 132);
  const int centre = meter.width() / 2;
  // Row 131 is the bottom row of 132, so the meter's colours are read from the quietest level at
  // the bottom up to full scale at the top.
  const QColor bottom = meter.pixelColor(centre, 131);  // the quietest level
  const QColor amber = meter.pixelColor(centre, 40);    // about -3 dB
  const QColor top = meter.pixelColor(centre, 1);       // full scale
  EXPECT_GT(bottom.green(), 2 * bottom.red());
  EXPECT_GT(bottom.green(), 2 * bottom.blue());
  EXPECT_GT(amber.red(), 200);
  EXPECT_GT(amber.green(), 110);
  EXPECT_LT(amber.green(), amber.red());
  EXPECT_LT(amber.blue(), 80);
  EXPECT_GT(top.red(), 200);
  EXPECT_LT(top.green(), 90);
}

}  // namespace
}  // namespace calyra
