// Draws Calyra's bitmaps as 24-bit BMP files: the button images, the
// level-meter bar (141), the window background (142), the two brush patterns
// (143, 148) and the icon (128).
//
//   make_artwork OUTPUT_DIRECTORY
//
// The build's `artwork` target runs it into ui/res, where the files are kept
// under version control, so building the player never needs this program.
// Fonts are loaded from their files, not matched by name: with the same Qt
// and the same fonts-dejavu packages the output is the same byte for byte.
//
// The look: a flat charcoal window, raised charcoal buttons with light
// captions, the blue of the meters' peak markers as the accent for focus and
// pressed states, and LED meters going green, amber, red. The window and both
// patterns share one flat colour because the controls painted with the
// patterns (the sliders) and the buttons' corners must meet the background
// seamlessly wherever the controls sit.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "../dialog_units.h"

namespace {

using calyra::DialogRect;
using calyra::DialogSize;

const QColor kBase(0x16, 0x18, 0x1d);
const QColor kWell(0x0c, 0x0d, 0x10);
const QColor kWellEdge(0x2a, 0x2e, 0x37);
const QColor kTick(0x3d, 0x43, 0x50);
const QColor kAccent(0, 136, 255);  // the meters' peak marker
const QColor kFaceTop(0x2e, 0x33, 0x3d);
const QColor kFaceBottom(0x24, 0x28, 0x30);
const QColor kFaceEdge(0x3c, 0x42, 0x4e);
const QColor kPressedTop(0x12, 0x14, 0x18);
const QColor kPressedBottom(0x1a, 0x1d, 0x23);
const QColor kInk(0xd8, 0xde, 0xe6);
const QColor kFocusInk(0xff, 0xff, 0xff);
const QColor kPressedInk(0x6f, 0xbb, 0xff);

const char* const kFontDirectory = "/usr/share/fonts/truetype/dejavu/";

enum class Look { Up, Down, UpFocus };

// Draws a caption into the button's face; ink is the look's caption colour.
using Caption = std::function<void(QPainter&, const QRectF& face, const QColor& ink)>;

void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Uncompressed 24-bit BMP, rows bottom-up, each padded to 4 bytes.
bool WriteBmp(const QString& path, const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const int width = image.width();
  const int height = image.height();
  const int rowBytes = (width * 3 + 3) & ~3;
  const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowBytes * height);
  std::vector<std::uint8_t> out;
  out.reserve(54 + pixelBytes);
  out.push_back('B');
  out.push_back('M');
  PutLittleEndian(out, 54 + pixelBytes, 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, 54, 4);
  PutLittleEndian(out, 40, 4);
  PutLittleEndian(out, static_cast<std::uint32_t>(width), 4);
  PutLittleEndian(out, static_cast<std::uint32_t>(height), 4);
  PutLittleEndian(out, 1, 2);
  PutLittleEndian(out, 24, 2);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, pixelBytes, 4);
  PutLittleEndian(out, 3780, 4);  // 96 dots per inch
  PutLittleEndian(out, 3780, 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, 0, 4);
  for (int y = height - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      out.push_back(static_cast<std::uint8_t>(qBlue(row[x])));
      out.push_back(static_cast<std::uint8_t>(qGreen(row[x])));
      out.push_back(static_cast<std::uint8_t>(qRed(row[x])));
    }
    for (int pad = width * 3; pad < rowBytes; ++pad) out.push_back(0);
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(out.size())) ==
         static_cast<qint64>(out.size());
}

QString LoadFont(const char* fileName) {
  const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontDirectory) + QString::fromLatin1(fileName));
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString() : families.front();
}

// Bold DejaVu Sans. The condensed face registers under the same family name,
// so it is chosen by stretch.
QFont CaptionFont(const QString& family, int pixelSize, bool condensed = false) {
  QFont font(family);
  font.setPixelSize(pixelSize);
  font.setBold(true);
  if (condensed) font.setStretch(QFont::Condensed);
  font.setHintingPreference(QFont::PreferFullHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// The condensed face at the largest size from `largest` down to 7 pixels at
// which `text` fits `width` pixels.
QFont FittingFont(const QString& family, const QString& text, int width, int largest) {
  int size = largest;
  while (size > 7 && QFontMetrics(CaptionFont(family, size, true)).horizontalAdvance(text) > width) --size;
  return CaptionFont(family, size, true);
}

QImage Button(QSize size, Look look, const Caption& caption) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(kBase);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF face(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
  const qreal radius = 4.0;
  const bool pressed = look == Look::Down;

  QLinearGradient fill(0, 0, 0, size.height());
  fill.setColorAt(0, pressed ? kPressedTop : kFaceTop);
  fill.setColorAt(1, pressed ? kPressedBottom : kFaceBottom);
  painter.setPen(QPen(look == Look::Up ? kFaceEdge : kAccent, 1.0));
  painter.setBrush(fill);
  painter.drawRoundedRect(face, radius, radius);

  painter.setBrush(Qt::NoBrush);
  if (look == Look::Up) {
    painter.setPen(QPen(QColor(255, 255, 255, 22), 1.0));
    painter.drawLine(QPointF(radius, 1.5), QPointF(size.width() - radius, 1.5));
  } else if (look == Look::UpFocus) {
    QColor glow = kAccent;
    glow.setAlpha(70);
    painter.setPen(QPen(glow, 1.0));
    painter.drawRoundedRect(face.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  } else {
    painter.setPen(QPen(QColor(0, 0, 0, 110), 1.0));
    painter.drawLine(QPointF(radius, 1.5), QPointF(size.width() - radius, 1.5));
  }

  const QColor ink = look == Look::Up ? kInk : look == Look::UpFocus ? kFocusInk : kPressedInk;
  caption(painter, pressed ? face.translated(0, 1) : face, ink);
  return image;
}

// The small buttons' captions share one size, 9 pixels, unless a caption
// would not fit.
Caption Text(const QString& text, const QString& family) {
  return [text, family](QPainter& painter, const QRectF& face, const QColor& ink) {
    painter.setFont(FittingFont(family, text, static_cast<int>(face.width()) - 4, 9));
    painter.setPen(ink);
    painter.drawText(face, Qt::AlignCenter, text);
  };
}

// Icons are drawn on whole pixels around the face's centre.
QPointF Centre(const QRectF& face) {
  return {std::floor(face.center().x()) + 0.5, std::floor(face.center().y()) + 0.5};
}

void FillPath(QPainter& painter, const QPainterPath& path, const QColor& ink) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  painter.drawPath(path);
}

QPainterPath Triangle(qreal left, qreal top, qreal width, qreal height, bool pointsRight) {
  QPainterPath path;
  if (pointsRight) {
    path.moveTo(left, top);
    path.lineTo(left + width, top + height / 2);
    path.lineTo(left, top + height);
  } else {
    path.moveTo(left + width, top);
    path.lineTo(left, top + height / 2);
    path.lineTo(left + width, top + height);
  }
  path.closeSubpath();
  return path;
}

Caption PlayIcon() {
  return [](QPainter& painter, const QRectF& face, const QColor& ink) {
    const QPointF c = Centre(face);
    FillPath(painter, Triangle(c.x() - 3.5, c.y() - 5.5, 9, 10, true), ink);
  };
}

Caption PauseIcon() {
  return [](QPainter& painter, const QRectF& face, const QColor& ink) {
    const QPointF c = Centre(face);
    QPainterPath path;
    path.addRect(QRectF(c.x() - 4.5, c.y() - 5.5, 3, 10));
    path.addRect(QRectF(c.x() + 1.5, c.y() - 5.5, 3, 10));
    FillPath(painter, path, ink);
  };
}

Caption StopIcon() {
  return [](QPainter& painter, const QRectF& face, const QColor& ink) {
    const QPointF c = Centre(face);
    QPainterPath path;
    path.addRoundedRect(QRectF(c.x() - 4.5, c.y() - 4.5, 9, 9), 1, 1);
    FillPath(painter, path, ink);
  };
}

// Skip to the previous (towards the left) or next song: a bar and a triangle.
Caption SkipIcon(bool next) {
  return [next](QPainter& painter, const QRectF& face, const QColor& ink) {
    const QPointF c = Centre(face);
    QPainterPath path;
    if (next) {
      path.addPath(Triangle(c.x() - 4.5, c.y() - 5.5, 7, 10, true));
      path.addRect(QRectF(c.x() + 2.5, c.y() - 5.5, 2, 10));
    } else {
      path.addRect(QRectF(c.x() - 4.5, c.y() - 5.5, 2, 10));
      path.addPath(Triangle(c.x() - 2.5, c.y() - 5.5, 7, 10, false));
    }
    FillPath(painter, path, ink);
  };
}

Caption Dots() {
  return [](QPainter& painter, const QRectF& face, const QColor& ink) {
    const QPointF c = Centre(face);
    QPainterPath path;
    for (int i = -1; i <= 1; ++i) path.addEllipse(QPointF(c.x() + 6 * i, c.y()), 1.6, 1.6);
    FillPath(painter, path, ink);
  };
}

// A folder and the caption, centred together.
Caption FolderAndText(const QString& text, const QString& family) {
  return [text, family](QPainter& painter, const QRectF& face, const QColor& ink) {
    const QFont font = CaptionFont(family, 12);
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    const qreal folderWidth = 14;
    const qreal gap = 6;
    const qreal left = std::floor(face.center().x() - (folderWidth + gap + textWidth) / 2);
    const qreal top = std::floor(face.center().y()) - 5;
    QPainterPath folder;
    folder.moveTo(left, top);
    folder.lineTo(left + 5, top);
    folder.lineTo(left + 6.5, top + 1.5);
    folder.lineTo(left + folderWidth, top + 1.5);
    folder.lineTo(left + folderWidth, top + 10);
    folder.lineTo(left, top + 10);
    folder.closeSubpath();
    painter.setPen(QPen(ink, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(folder);
    painter.drawLine(QPointF(left, top + 3.5), QPointF(left + folderWidth, top + 3.5));
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(left + folderWidth + gap, face.top(), textWidth + 2, face.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
  };
}

// Colour of the meter at `level` (0 bottom to 1 full scale): green up to
// -6 dB, amber around -3 dB, red in the last dB and a half.
QColor MeterColour(double level) {
  struct Stop {
    double at;
    QColor colour;
  };
  static const Stop stops[] = {{0.0, QColor(0x1f, 0xb8, 0x5a)},  {0.48, QColor(0x3d, 0xdc, 0x6e)},
                               {0.60, QColor(0xd9, 0xd2, 0x2e)}, {0.72, QColor(0xff, 0xae, 0x1a)},
                               {0.84, QColor(0xff, 0x4d, 0x2e)}, {1.0, QColor(0xff, 0x2a, 0x2a)}};
  for (std::size_t i = 1; i < std::size(stops); ++i) {
    if (level <= stops[i].at) {
      const double f = (level - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
      const QColor& a = stops[i - 1].colour;
      const QColor& b = stops[i].colour;
      return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * f),
                              static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * f),
                              static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * f));
    }
  }
  return stops[std::size(stops) - 1].colour;
}

QColor Scaled(const QColor& colour, double factor) {
  return QColor::fromRgbF(static_cast<float>(std::min(1.0, colour.redF() * factor)),
                          static_cast<float>(std::min(1.0, colour.greenF() * factor)),
                          static_cast<float>(std::min(1.0, colour.blueF() * factor)));
}

// The lit meter, as LED segments of two rows with a dim row between them,
// counted from the bottom; the columns are shaded like a rounded lens.
QImage MeterBar(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  const int rows = size.height();
  const int columns = size.width();
  for (int y = 0; y < rows; ++y) {
    const int fromBottom = rows - 1 - y;
    const QColor colour = MeterColour((fromBottom + 0.5) / rows);
    const bool gap = fromBottom % 3 == 2;
    for (int x = 0; x < columns; ++x) {
      const double across = (x + 0.5) / columns * 2.0 - 1.0;
      double shade = 1.0 - 0.35 * across * across;
      if (x == 0 || x == columns - 1) shade *= 0.7;
      image.setPixel(x, y, Scaled(colour, gap ? shade * 0.22 : shade).rgb());
    }
  }
  return image;
}

// Where dialog 102 puts what the background frames.
const QRect kLeftMeter = DialogRect(238, 6, 10, 81);
const QRect kRightMeter = DialogRect(255, 6, 10, 81);
const QRect kNextButton = DialogRect(82, 109, 23, 12);
const QRect kOptionsButton = DialogRect(158, 109, 23, 12);
const QSize kDialog = DialogSize(274, 127);

QImage Background(const QString& wordmarkFamily) {
  QImage image(kDialog, QImage::Format_RGB32);
  image.fill(kBase);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  // The well the two meters sit in, with level ticks between them at 0, -3,
  // -6, -12 and -20 dB of full scale.
  const QRect meters = kLeftMeter.united(kRightMeter);
  const QRectF well = QRectF(meters.adjusted(-5, -5, 5, 4)).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(kWellEdge, 1.0));
  painter.setBrush(kWell);
  painter.drawRoundedRect(well, 5, 5);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(kTick);
  const int tickLeft = kLeftMeter.right() + 3;
  const int tickRight = kRightMeter.left() - 3;
  for (const double dB : {0.0, -3.0, -6.0, -12.0, -20.0}) {
    const int lit = static_cast<int>(std::floor(kLeftMeter.height() * std::pow(10.0, dB / 20.0)));
    const int y = kLeftMeter.bottom() + 1 - lit;
    painter.drawLine(tickLeft, y, tickRight, y);
  }

  // The word mark in the gap of the transport row.
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = CaptionFont(wordmarkFamily, 11);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
  painter.setFont(font);
  painter.setPen(QColor(0x3a, 0x40, 0x4c));
  const QRect gap(kNextButton.right() + 1, kNextButton.top(), kOptionsButton.left() - kNextButton.right() - 1,
                  kNextButton.height());
  painter.drawText(gap, Qt::AlignCenter, QStringLiteral("CALYRA"));
  return image;
}

QImage Pattern() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(kBase);
  return image;
}

// The application icon: three meter bars and the accent's play triangle.
QImage Icon() {
  const int side = 64;
  QImage image(side, side, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient fill(0, 0, 0, side);
  fill.setColorAt(0, QColor(0x25, 0x29, 0x32));
  fill.setColorAt(1, QColor(0x10, 0x12, 0x16));
  painter.fillRect(image.rect(), fill);
  painter.setRenderHint(QPainter::Antialiasing);
  const int bottom = 52;
  const int heights[] = {22, 36, 28};
  for (int i = 0; i < 3; ++i) {
    const int left = 8 + i * 9;
    for (int y = bottom - heights[i]; y < bottom; ++y) {
      if ((bottom - 1 - y) % 3 == 2) continue;
      painter.fillRect(left, y, 7, 1, MeterColour((bottom - y) / 40.0));
    }
  }
  FillPath(painter, Triangle(37.5, 18.5, 20, 28, true), kAccent);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_artwork OUTPUT_DIRECTORY\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const QString family = LoadFont("DejaVuSans-Bold.ttf");
  if (family.isEmpty() || LoadFont("DejaVuSansCondensed-Bold.ttf") != family) {
    std::fprintf(stderr, "make_artwork: the DejaVu fonts are missing under %s\n", kFontDirectory);
    return 2;
  }

  struct ButtonArt {
    const char* name;
    QSize size;
    Caption caption;
  };
  const QSize small = DialogSize(23, 12);
  const ButtonArt buttons[] = {
      {"BROWSE", DialogSize(220, 15), FolderAndText(QStringLiteral("Browse..."), family)},
      {"PLAY", small, PlayIcon()},
      {"PAUSE", small, PauseIcon()},
      {"PREV", small, SkipIcon(false)},
      {"NEXT", small, SkipIcon(true)},
      {"STOP", small, StopIcon()},
      {"EXIT", small, Text(QStringLiteral("Exit"), family)},
      {"SHUFFLE", small, Text(QStringLiteral("Shuffle"), family)},
      {"SIGGEN", small, Text(QStringLiteral("SigGen"), family)},
      {"OPTIONS", small, Dots()},
  };
  const struct {
    const char* suffix;
    Look look;
  } looks[] = {{"U", Look::Up}, {"D", Look::Down}, {"UF", Look::UpFocus}};

  bool ok = true;
  const auto write = [&](const QString& name, const QImage& image) {
    if (!WriteBmp(out.filePath(name + QStringLiteral(".bmp")), image)) {
      std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(out.filePath(name)));
      ok = false;
    }
  };
  for (const ButtonArt& button : buttons) {
    for (const auto& look : looks) {
      write(QString::fromLatin1(button.name) + QString::fromLatin1(look.suffix),
            Button(button.size, look.look, button.caption));
    }
  }
  write(QStringLiteral("141"), MeterBar(kLeftMeter.size()));
  write(QStringLiteral("142"), Background(family));
  write(QStringLiteral("143"), Pattern());
  write(QStringLiteral("148"), Pattern());
  write(QStringLiteral("128"), Icon());
  return ok ? 0 : 1;
}
