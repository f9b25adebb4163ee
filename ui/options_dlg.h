#pragma once

#include <QDialog>
#include <QSize>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "drivers/api/driver_ops.h"
#include "settings/app_settings.h"
#include "ui/dialog_units.h"
#include "ui/player_window_logic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QShowEvent;

namespace calyra {

// Every driver's devices through the driver table (OutputDriver::DeviceNames).
std::vector<std::string> DriverTableDeviceNames(DriverType type);

// The Options dialog (dialog 150, "Options..."): the output driver, its
// device and block size, the two fade lengths, the start-up/shutdown sweeps
// and single play mode. It edits the main window's AppSettings in place, and
// only on OK; saving them and making a new engine is the window's work.
//
// Once the dialog is first shown, a thread of its own lists the three drivers'
// devices (which takes a moment) and hands the lists to the dialog's thread
// by a queued call; until they arrive the driver buttons stay disabled. The
// dialog waits for that thread when it goes, even if the lists never arrived.
//
// Threads: the dialog and the settings belong to the dialog's thread; the
// lister is called on the listing thread only.
class Options : public QDialog {
  Q_OBJECT

 public:
  static constexpr QSize kSize = DialogSize(257, 199);
  // The block sizes offered, each with its number as item data.
  static constexpr std::array<int, 4> kBufSizes = {512, 576, 1152, 2304};

  // `settings` must outlive the dialog.
  explicit Options(AppSettings& settings, DeviceLister lister = DriverTableDeviceNames, QWidget* parent = nullptr);
  ~Options() override;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // Whether the device lists have arrived and the controls show the settings.
  bool Filled() const { return filled_; }

 Q_SIGNALS:
  // The device lists have arrived and the controls show the settings.
  void filled();

 public Q_SLOTS:
  // OK: checks both fields (a message, the focus on the field and nothing
  // stored when one is wrong), then stores what the controls show.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct DeviceLists {
    std::vector<std::string> wav;
    std::vector<std::string> dx;
    std::vector<std::string> asio;
  };

  void BuildControls();
  void Fill(const DeviceLists& lists);
  void DriverClicked(DriverType type);
  void FillDeviceList(DriverType type);
  void FillBufSizeList(int bufSize);
  // The stored device index when the driver has such a device, else 0.
  int StoredIndex(int count) const;
  // The stored block size when a driver takes it, else 512.
  int StoredBufSize() const;
  // The value of `edit` when it is a whole number in min..max; otherwise
  // says why, puts the focus on it and returns false.
  bool ReadEdit(QLineEdit* edit, int min, int max, int& value);
  QRadioButton* DriverButton(DriverType type) const;
  const std::vector<std::string>& NamesOf(DriverType type) const;
  int& IndexOf(DriverType type);
  // DirectX's or MMSys Wav's remembered size; ASIO has none.
  int* BufSizeOf(DriverType type);

  AppSettings& settings_;
  const DeviceLister lister_;
  std::thread listing_;
  bool filled_ = false;

  QComboBox* BufSizeCombo = nullptr;
  QComboBox* DeviceCombo = nullptr;
  QLineEdit* overlapEdit_ = nullptr;
  QLineEdit* skipDelayEdit_ = nullptr;
  QRadioButton* asioButton_ = nullptr;
  QRadioButton* dxButton_ = nullptr;
  QRadioButton* wavButton_ = nullptr;
  QCheckBox* sndEffect_ = nullptr;
  QCheckBox* stopEndTrack_ = nullptr;

  std::vector<std::string> WavNames;
  std::vector<std::string> DxNames;
  std::vector<std::string> AsioNames;
  // The device index and block size each driver shows when chosen; -1 until
  // first needed. What the user picks does not change them.
  int WavIndex = -1;
  int DxIndex = -1;
  int AsioIndex = -1;
  int WavBufSize = -1;
  int DxBufSize = -1;
  // The device index and block size OK compares the choice with.
  int CurDevice = 0;
  int CurBufSize = kBufSizes[0];
};

}  // namespace calyra
