/*
 * Builds the Options dialog's controls at fixed dialog-unit positions and fills the edits and
 * check boxes from AppSettings at once. On first show it starts a thread that lists each driver's
 * devices. The lists come back through a queued call to Fill, which enables each driver that has
 * devices, shows the stored driver, device and block size, and emits filled. A driver's combo
 * contents are set the first time it is shown and rebuilt from those each time its button is
 * clicked. OK checks both edits, then writes the chosen values back into the shared AppSettings.
 */
#include "ui/options_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include <utility>

#include "drivers/common/device_settings.h"
#include "drivers/driver_table.h"
#include "ui/warning_box.h"

namespace calyra {
namespace {

const QString kCaption = QStringLiteral("Options...");
const QString kMessageCaption = QStringLiteral("Calyra");
const QString kNotAnInteger = QStringLiteral("Enter an integer.");
const QString kOutOfRange = QStringLiteral("Enter an integer between %1 and %2.");

// The dialog font's height: the dialog units are those of an 8-point font.
constexpr int kFontPixels = 11;
// A combo box's closed height.
constexpr int kComboHeight = 13;

// Every caption in this file is plain ASCII, so Latin-1 decoding is enough.
QString Latin1(const char* text) { return QString::fromLatin1(text); }

// Gives the control its numeric id as objectName unless id is 0, which frames and labels use for
// having no id, and positions it through DialogRect, which takes dialog units.
template <typename Control>
Control* Place(Control* control, int id, int x, int y, int width, int height) {
  if (id != 0) control->setObjectName(QString::number(id));
  control->setGeometry(DialogRect(x, y, width, height));
  return control;
}

}  // namespace

// The default lister: each driver's device names straight from the driver table.
std::vector<std::string> DriverTableDeviceNames(DriverType type) { return DriverFor(type).DeviceNames(); }

// The controls are built before any value is set, because the edits, buttons and check boxes set
// below only exist once BuildControls has run.
Options::Options(AppSettings& settings, DeviceLister lister, QWidget* parent)
    : QDialog(parent), settings_(settings), lister_(std::move(lister)) {
  // The dialog's id is kept as its objectName, like the controls' ids.
  setObjectName(QStringLiteral("150"));
  setWindowTitle(kCaption);
  QFont font = this->font();
  font.setPixelSize(kFontPixels);
  setFont(font);
  setFixedSize(kSize);
  BuildControls();
  overlapEdit_->setText(QString::number(settings_.Overlap));
  skipDelayEdit_->setText(QString::number(settings_.SkipDelay));
  // What the device lists do not decide shows at once: an OK before they
  // arrive keeps the stored driver and switches.
  if (QRadioButton* stored = DriverButton(static_cast<DriverType>(settings_.DriverId - kDriverIdAsio))) {
    stored->setChecked(true);
  }
  // Nonzero stored values count as checked; accept writes back only 0 or 1.
  sndEffect_->setChecked(settings_.SndEffect != 0);
  stopEndTrack_->setChecked(settings_.StopEndTrack != 0);
}

// The destructor waits for a lister still running, so closing the dialog early can block until
// that lister returns.
Options::~Options() {
  if (listing_.joinable()) listing_.join();
}

void Options::BuildControls() {
  // The frames first, so that the controls they surround lie above them. A
  // frame's title sits above its line, some 8 units high.
  Place(new QGroupBox(Latin1("Select driver"), this), 0, 7, 4, 82, 84);
  Place(new QGroupBox(Latin1("Select device"), this), 0, 96, 4, 154, 32);
  Place(new QGroupBox(Latin1("Sound buffer size samples"), this), 0, 96, 40, 154, 48);
  Place(new QGroupBox(Latin1("Fade out duration"), this), 0, 7, 92, 243, 48);

  asioButton_ = Place(new QRadioButton(Latin1("ASIO"), this), 1026, 17, 24, 64, 10);
  dxButton_ = Place(new QRadioButton(Latin1("DirectX"), this), 1027, 17, 44, 64, 10);
  wavButton_ = Place(new QRadioButton(Latin1("MMSys Wav"), this), 1028, 17, 64, 64, 10);
  // Each button stays disabled until Fill knows whether its driver has any device; a click acts
  // only when it leaves the button checked.
  for (auto [button, type] : {std::pair{asioButton_, DriverType::Asio}, std::pair{dxButton_, DriverType::DirectX},
                              std::pair{wavButton_, DriverType::MmsysWav}}) {
    button->setEnabled(false);
    connect(button, &QRadioButton::clicked, this, [this, type](bool checked) {
      if (checked) DriverClicked(type);
    });
  }

  // Both combos stay empty until Fill or a driver click fills them.
  DeviceCombo = Place(new QComboBox(this), 1032, 104, 18, 138, kComboHeight);
  BufSizeCombo = Place(new QComboBox(this), 1033, 104, 54, 56, kComboHeight);
  Place(new QLabel(Latin1("For ASIO, set buffer latency in your"), this), 0, 104, 69, 142, 8);
  Place(new QLabel(Latin1("ASIO Control Panel."), this), 0, 104, 77, 142, 8);

  Place(new QLabel(Latin1("Crossover from one song to next..."), this), 0, 17, 107, 130, 8);
  overlapEdit_ = Place(new QLineEdit(this), 1024, 150, 105, 44, 12);
  Place(new QLabel(Latin1("milliseconds"), this), 0, 199, 107, 47, 8);
  Place(new QLabel(Latin1("Skip from one song to next..."), this), 0, 17, 124, 130, 8);
  skipDelayEdit_ = Place(new QLineEdit(this), 1025, 150, 122, 44, 12);
  Place(new QLabel(Latin1("milliseconds"), this), 0, 199, 124, 47, 8);

  sndEffect_ = Place(new QCheckBox(Latin1("App startup/shutdown sound effect"), this), 1034, 10, 147, 160, 10);
  stopEndTrack_ = Place(new QCheckBox(Latin1("Single play mode"), this), 1035, 10, 160, 160, 10);

  // As the default button, OK is what Enter presses, which runs accept and its checks.
  auto* ok = Place(new QPushButton(Latin1("OK"), this), 1, 146, 178, 50, 14);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &Options::accept);
  auto* cancel = Place(new QPushButton(Latin1("Cancel"), this), 2, 200, 178, 50, 14);
  connect(cancel, &QPushButton::clicked, this, &Options::reject);
}

void Options::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The thread is started at most once: after the first show, listing_ stays joinable until the
  // destructor, and filled_ stays true.
  if (listing_.joinable() || filled_) return;
  // The lister never touches the dialog: the lists come back by a queued
  // call, which Qt drops if the dialog has gone by then.
  listing_ = std::thread([this, lister = lister_] {
    // The three drivers are listed one after another on the listing thread, never on the dialog's
    // thread.
    DeviceLists lists{.wav = lister(DriverType::MmsysWav),
                      .dx = lister(DriverType::DirectX),
                      .asio = lister(DriverType::Asio)};
    QMetaObject::invokeMethod(
        this, [this, lists = std::move(lists)] { Fill(lists); }, Qt::QueuedConnection);
  });
}

// Runs once, on the dialog's thread, when the queued call arrives.
void Options::Fill(const DeviceLists& lists) {
  WavNames = lists.wav;
  DxNames = lists.dx;
  AsioNames = lists.asio;
  for (DriverType type : {DriverType::Asio, DriverType::DirectX, DriverType::MmsysWav}) {
    // A driver with no devices stays disabled, so it cannot be chosen.
    DriverButton(type)->setEnabled(!NamesOf(type).empty());
  }
  // A stored id that maps to none of the three drivers gets no button, so the dialog shows no
  // driver and no device and only reports itself filled.
  const auto stored = static_cast<DriverType>(settings_.DriverId - kDriverIdAsio);
  QRadioButton* storedButton = DriverButton(stored);
  if (storedButton == nullptr) {
    filled_ = true;
    Q_EMIT filled();
    return;
  }
  storedButton->setChecked(true);

  // The stored device index when the driver has that many devices, else 0; for example Devnum 3
  // with two devices gives 0. It becomes both the index shown and the baseline OK compares
  // against.
  CurDevice = StoredIndex(static_cast<int>(NamesOf(stored).size()));
  IndexOf(stored) = CurDevice;
  // ASIO has no remembered size, so its baseline stays the first offered size.
  CurBufSize = kBufSizes[0];
  if (int* bufSize = BufSizeOf(stored)) {
    *bufSize = StoredBufSize();
    CurBufSize = *bufSize;
  }
  if (stored == DriverType::Asio) {
    BufSizeCombo->setEnabled(false);
  } else {
    // The combo is still empty here, since Fill runs once, so no clear is needed.
    FillBufSizeList(CurBufSize);
  }
  // IndexOf(stored) and the size are already set, so FillDeviceList keeps them instead of taking
  // them again from the settings.
  FillDeviceList(stored);
  DeviceCombo->setCurrentIndex(CurDevice);
  filled_ = true;
  Q_EMIT filled();
}

// Rebuilds both combos for the driver just clicked. The index is read only after FillDeviceList,
// which sets it the first time a driver is shown.
void Options::DriverClicked(DriverType type) {
  DeviceCombo->clear();
  FillDeviceList(type);
  DeviceCombo->setCurrentIndex(IndexOf(type));
  BufSizeCombo->clear();
  if (int* bufSize = BufSizeOf(type)) {
    BufSizeCombo->setEnabled(true);
    FillBufSizeList(*bufSize);
  } else {
    BufSizeCombo->setEnabled(false);
  }
}

// The first time a driver is shown, its index and size come from the stored Devnum and BufSize, so
// every driver starts from the same stored numbers. For example, Devnum 2 with only two DirectX
// devices shows DirectX's first device.
void Options::FillDeviceList(DriverType type) {
  const std::vector<std::string>& names = NamesOf(type);
  if (IndexOf(type) == -1) {
    IndexOf(type) = StoredIndex(static_cast<int>(names.size()));
    if (int* bufSize = BufSizeOf(type)) *bufSize = StoredBufSize();
  }
  for (const std::string& name : names) DeviceCombo->addItem(QString::fromStdString(name));
}

// Each item carries its size as item data, which accept reads back as a number rather than parsing
// the text.
void Options::FillBufSizeList(int bufSize) {
  for (int size : kBufSizes) BufSizeCombo->addItem(QString::number(size), size);
  // The first entry that begins with the size's digits, as a person typing
  // them would find it: 230 finds 2304, 1000 finds none.
  BufSizeCombo->setCurrentIndex(BufSizeCombo->findText(QString::number(bufSize), Qt::MatchStartsWith));
}

// Returns 0 whenever Devnum lies outside 0..count-1, and so always 0 when the driver has no
// devices.
int Options::StoredIndex(int count) const {
  return settings_.Devnum >= 0 && settings_.Devnum < count ? settings_.Devnum : 0;
}

// A stored size outside kMinBufSize..kMaxBufSize falls back to the first offered size.
int Options::StoredBufSize() const {
  return settings_.BufSize >= kMinBufSize && settings_.BufSize <= kMaxBufSize ? settings_.BufSize : kBufSizes[0];
}

// The text is trimmed and read as a 64-bit number, and the range is checked before narrowing to
// int, so " 250 " gives 250 and a huge value is refused instead of wrapping. Empty text is not a
// whole number.
bool Options::ReadEdit(QLineEdit* edit, int min, int max, int& value) {
  bool whole = false;
  const qlonglong number = edit->text().trimmed().toLongLong(&whole);
  QString problem;
  if (!whole) {
    problem = kNotAnInteger;
  } else if (number < min || number > max) {
    problem = kOutOfRange.arg(min).arg(max);
  }
  if (problem.isEmpty()) {
    value = static_cast<int>(number);
    return true;
  }
  edit->setFocus();
  edit->selectAll();
  ShowWarning(this, kMessageCaption, problem);
  return false;
}

void Options::accept() {
  int overlap = 0;
  int skipDelay = 0;
  // Overlap is checked first; if it fails, skip delay is not read and nothing is stored.
  if (!ReadEdit(overlapEdit_, 0, kMaxOverlapMs, overlap)) return;
  if (!ReadEdit(skipDelayEdit_, 0, kMaxSkipDelayMs, skipDelay)) return;
  settings_.Overlap = overlap;
  settings_.SkipDelay = skipDelay;
  // Only the checked button sets the driver; with none checked, DriverId and Device keep their old
  // values.
  for (DriverType type : {DriverType::Asio, DriverType::DirectX, DriverType::MmsysWav}) {
    if (!DriverButton(type)->isChecked()) continue;
    settings_.DriverId = kDriverIdAsio + static_cast<int>(type);
    settings_.Device = std::string(DriverWord(settings_.DriverId));
  }
  settings_.SndEffect = sndEffect_->isChecked() ? 1 : 0;
  settings_.StopEndTrack = stopEndTrack_->isChecked() ? 1 : 0;

  // The index is -1 when the combo is empty, as it is for ASIO or before the lists arrive, and the
  // size is then not used.
  const int bufSizeChoice = BufSizeCombo->currentIndex();
  const int bufSize = bufSizeChoice >= 0 ? BufSizeCombo->itemData(bufSizeChoice).toInt() : 0;
  const int device = DeviceCombo->currentIndex();
  bool changed = false;
  // A change counts only against the baseline Fill set: for example, stored Devnum 1 and device 0
  // picked makes CurDevice 0 and stores Devnum 0.
  if (device >= 0 && device != CurDevice) {
    CurDevice = device;
    changed = true;
  }
  // ASIO's size is never compared, because its combo is disabled and empty.
  if (settings_.DriverId != kDriverIdAsio && bufSizeChoice >= 0 && bufSize != CurBufSize) {
    CurBufSize = bufSize;
    changed = true;
  }
  // BufSize and Devnum are written only when one of them changed, so an unchanged choice leaves
  // both stored values as they were.
  if (changed) {
    settings_.BufSize = CurBufSize;
    settings_.Devnum = CurDevice;
    // Without the registry, the driver's own config file gets the new device and size here.
    if (!settings_.RegistryOk) settings_.WriteDriverConfig(settings_.DriverId, CurDevice, CurBufSize);
  }
  QDialog::accept();
}

// Returns nullptr for any value outside the three drivers; Fill and the constructor check for
// that.
QRadioButton* Options::DriverButton(DriverType type) const {
  switch (type) {
    case DriverType::Asio:
      return asioButton_;
    case DriverType::DirectX:
      return dxButton_;
    case DriverType::MmsysWav:
      return wavButton_;
  }
  return nullptr;
}

// MmsysWav and any value outside the three fall through to the wav list; IndexOf and BufSizeOf do
// the same.
const std::vector<std::string>& Options::NamesOf(DriverType type) const {
  switch (type) {
    case DriverType::Asio:
      return AsioNames;
    case DriverType::DirectX:
      return DxNames;
    case DriverType::MmsysWav:
      break;
  }
  return WavNames;
}

int& Options::IndexOf(DriverType type) {
  switch (type) {
    case DriverType::Asio:
      return AsioIndex;
    case DriverType::DirectX:
      return DxIndex;
    case DriverType::MmsysWav:
      break;
  }
  return WavIndex;
}

// Returns nullptr for ASIO, which callers take to mean that the driver has no size choice.
int* Options::BufSizeOf(DriverType type) {
  switch (type) {
    case DriverType::Asio:
      return nullptr;
    case DriverType::DirectX:
      return &DxBufSize;
    case DriverType::MmsysWav:
      break;
  }
  return &WavBufSize;
}

}  // namespace calyra
