// The Options dialog offscreen, with device lists of the test's own: what it
// shows for the stored settings, what OK stores (and when it stores nothing),
// the per-driver values it remembers, its messages for wrong fields, and its
// listing thread.

#include "ui/options_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/wav_fixture.h"

namespace calyra {
namespace {

// Tests open the Options dialog on settings kept in a temporary directory, with a DeviceLister
// that returns fixed name lists per driver type. Each test waits until the dialog reports Filled,
// then works its controls through object names, which are the control ids as numbers. The tests
// check what the dialog shows for the stored driver, device and buffer size, what OK writes back
// to the settings or to the driver's config file, and the warnings for the two millisecond fields.
// A final test checks that a dialog closed while its lister is still running waits for the lister
// to finish. kThree has three names, so stored device indices 0 to 2 exist for every driver, and 5
// does not.
const std::vector<std::string> kThree = {"Speakers", "Headphones", "Line out"};

// The lambda copies the three lists, so the lister still has them after the caller's vectors are
// gone.
DeviceLister Devices(std::vector<std::string> wav, std::vector<std::string> dx, std::vector<std::string> asio) {
  return [wav, dx, asio](DriverType type) {
    switch (type) {
      case DriverType::MmsysWav:
        return wav;
      case DriverType::DirectX:
        return dx;
      case DriverType::Asio:
        // Asio breaks out to the return after the switch, which also answers any value outside the
        // three cases.
        break;
    }
    return asio;
  };
}

// Every field of the settings, to compare before and after.
auto Fields(const AppSettings& s) {
  // Comparing tuples field by field lets a single EXPECT_EQ show that nothing changed; RegistryOk
  // is not among these fields.
  return std::make_tuple(s.Device, s.DriverId, s.Overlap, s.SkipDelay, s.Volume, s.Devnum, s.BufSize, s.SndEffect,
                         s.StopEndTrack);
}

class OptionsTest : public ::testing::Test {
 protected:
  // dir_ is declared before settings_, so the directory exists when the settings are built on its
  // path.
  OptionsTest() : settings_(dir_.Path()) {}

  // Device is set from DriverWord of the id, so the stored word and the id always agree.
  void Store(int driverId, int devnum, int bufSize) {
    settings_.DriverId = driverId;
    settings_.Device = std::string(DriverWord(driverId));
    settings_.Devnum = devnum;
    settings_.BufSize = bufSize;
  }

  // The dialog, shown, once its lists are in.
  Options& Open(DeviceLister lister = Devices(kThree, kThree, kThree)) {
    // The new dialog is built before the old one is destroyed, since assignment to dialog_ frees
    // the earlier dialog only then.
    dialog_ = std::make_unique<Options>(settings_, std::move(lister));
    dialog_->show();
    // qWaitFor runs the event loop while it polls, so the lists handed over from the listing
    // thread can arrive; a timeout fails the test but still returns the dialog.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->Filled(); }));
    return *dialog_;
  }

  template <typename Control = QWidget>
  Control* Find(int id) const {
    // The dialog names each control by its id as a decimal string.
    auto* control = dialog_->findChild<Control*>(QString::number(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }
  QComboBox* DeviceList() const { return Find<QComboBox>(1032); }
  QComboBox* SizeList() const { return Find<QComboBox>(1033); }
  QLineEdit* Edit(int id) const { return Find<QLineEdit>(id); }
  // Id 1 is OK and id 2 is Cancel, as the first test checks.
  void Ok() { QTest::mouseClick(Find<QPushButton>(1), Qt::LeftButton); }
  // An empty string means no entry is selected, which is how the cases below write "no size".
  QString ShownSize() const { return SizeList()->currentIndex() < 0 ? QString() : SizeList()->currentText(); }
  std::vector<QString> Items(QComboBox* list) const {
    std::vector<QString> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i));
    return items;
  }
  std::string ReadFile(const std::string& name) const {
    // Opened in binary, so line endings are compared exactly as they were written.
    std::ifstream in(dir_.File(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_.File(name)); }

  test::TempDir dir_;
  AppSettings settings_;
  std::unique_ptr<Options> dialog_;
};

TEST_F(OptionsTest, TheControlsCarryTheirIdsAndTextsInsideTheDialog) {
  Open();
  EXPECT_EQ(dialog_->objectName(), QStringLiteral("150"));
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Options..."));
  EXPECT_EQ(dialog_->size(), DialogSize(257, 199));
  const struct {
    int id;
    const char* text;
  } buttons[] = {{1, "OK"},         {2, "Cancel"},   {1026, "ASIO"}, {1027, "DirectX"}, {1028, "MMSys Wav"},
                 {1034, "App startup/shutdown sound effect"}, {1035, "Single play mode"}};
  for (const auto& [id, text] : buttons) {
    auto* button = Find<QAbstractButton>(id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromLatin1(text));
  }
  // OK is the default button, so Enter in the dialog presses it.
  EXPECT_TRUE(Find<QPushButton>(1)->isDefault());
  for (int id : {1024, 1025, 1032, 1033}) EXPECT_NE(Find(id), nullptr);
  std::vector<QString> frames;
  // Frames and labels are compared in the order findChildren returns them.
  for (auto* frame : dialog_->findChildren<QGroupBox*>()) frames.push_back(frame->title());
  EXPECT_EQ(frames, (std::vector<QString>{QStringLiteral("Select driver"), QStringLiteral("Select device"),
                                          QStringLiteral("Sound buffer size samples"),
                                          QStringLiteral("Fade out duration")}));
  std::vector<QString> labels;
  for (auto* label : dialog_->findChildren<QLabel*>()) labels.push_back(label->text());
  EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("For ASIO, set buffer latency in your"),
                                          QStringLiteral("ASIO Control Panel."),
                                          QStringLiteral("Crossover from one song to next..."),
                                          QStringLiteral("milliseconds"), QStringLiteral("Skip from one song to next..."),
                                          QStringLiteral("milliseconds")}));
  const QRect inside(QPoint(0, 0), dialog_->size());
  // Only direct children are checked, and each one must lie wholly within the dialog's own rect.
  for (QWidget* control : dialog_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_TRUE(inside.contains(control->geometry())) << control->objectName().toStdString();
  }
  EXPECT_EQ(Items(SizeList()), (std::vector<QString>{QStringLiteral("512"), QStringLiteral("576"),
                                                     QStringLiteral("1152"), QStringLiteral("2304")}));
  for (int i = 0; i < SizeList()->count(); ++i) {
    EXPECT_EQ(SizeList()->itemData(i).toInt(), SizeList()->itemText(i).toInt()) << "each size is its item data";
  }
}

struct StoredCase {
  const char* name;
  int driverId;
  int devnum;
  int bufSize;
  // What the dialog shows.
  int shownDevice;
  const char* shownSize;  // empty: no size selected
  bool sizesEnabled;
  // What OK without a touch leaves stored.
  int storedDevnum;
  int storedBufSize;
};

TEST_F(OptionsTest, TheStoredSettingsAreShownAndOkWithoutATouchStoresOnlyWhatTheListCannotShow) {
  // The rows' outcomes: DirectX device 1 at 1152 shows Headphones and 1152, and OK keeps both. A
  // stored 230 shows 2304, and OK stores 2304. A stored 1000 selects no size and is kept. A stored
  // 100 shows 512, yet OK keeps 100. A stored device 5 shows the first device, and OK keeps 5.
  // ASIO disables the sizes and keeps 1152.
  const StoredCase cases[] = {
      {"DirectX, second of three, 1152", kDriverIdDirectX, 1, 1152, 1, "1152", true, 1, 1152},
      {"230 finds 2304 and stores it", kDriverIdWav, 0, 230, 0, "2304", true, 0, 2304},
      {"1000 is in no entry and stays", kDriverIdDirectX, 2, 1000, 2, "", true, 2, 1000},
      {"below 128 shows 512", kDriverIdWav, 2, 100, 2, "512", true, 2, 100},
      {"a device the driver lacks shows the first", kDriverIdDirectX, 5, 576, 0, "576", true, 5, 576},
      {"ASIO lists no sizes", kDriverIdAsio, 2, 1152, 2, "", false, 2, 1152},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.driverId, c.devnum, c.bufSize);
    // Open replaces the previous row's dialog; Store resets the three fields first, so no row
    // depends on the previous row's OK.
    Open();
    EXPECT_TRUE(Find<QRadioButton>(c.driverId)->isChecked());
    EXPECT_EQ(Items(DeviceList()), (std::vector<QString>{QStringLiteral("Speakers"), QStringLiteral("Headphones"),
                                                         QStringLiteral("Line out")}));
    EXPECT_EQ(DeviceList()->currentIndex(), c.shownDevice);
    EXPECT_EQ(ShownSize(), QString::fromLatin1(c.shownSize));
    EXPECT_EQ(SizeList()->isEnabled(), c.sizesEnabled);
    Ok();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(settings_.Devnum, c.storedDevnum);
    EXPECT_EQ(settings_.BufSize, c.storedBufSize);
    EXPECT_EQ(settings_.DriverId, c.driverId);
  }
}

TEST_F(OptionsTest, OkStoresTheDriverTheSwitchesAndTheFadesAndCancelStoresNothing) {
  Store(kDriverIdDirectX, 0, 512);
  settings_.SndEffect = 1;
  settings_.StopEndTrack = 0;
  // Taken before either pass; Cancel runs first, so the OK pass starts from these same unchanged
  // settings.
  const auto before = Fields(settings_);
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    Open();
    // 1028 is MMSys Wav; then device 2 and the fourth size, 2304, are picked.
    Find<QRadioButton>(1028)->click();
    DeviceList()->setCurrentIndex(2);
    SizeList()->setCurrentIndex(3);
    // Each click flips a switch: SndEffect goes from 1 to 0, and StopEndTrack from 0 to 1.
    Find<QCheckBox>(1034)->click();
    Find<QCheckBox>(1035)->click();
    Edit(1024)->setText(QStringLiteral("6000"));
    Edit(1025)->setText(QStringLiteral("250"));
    if (!ok) {
      QTest::mouseClick(Find<QPushButton>(2), Qt::LeftButton);
      EXPECT_EQ(dialog_->result(), QDialog::Rejected);
      EXPECT_EQ(Fields(settings_), before);
      continue;
    }
    Ok();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(Fields(settings_), std::make_tuple(std::string("WAV"), kDriverIdWav, 6000, 250, 8, 2, 2304, 0, 1));
  }
}

TEST_F(OptionsTest, EachDriverShowsItsFirstValuesAgainWhateverWasPickedBefore) {
  Store(kDriverIdWav, 1, 576);
  Open(Devices(kThree, {"Front", "Rear"}, {"Card"}));
  // The picks differ from the stored 1 and 576, so returning to Wav later shows whether they were
  // kept.
  DeviceList()->setCurrentIndex(2);
  SizeList()->setCurrentIndex(2);

  // DirectX lists two devices, so the stored index 1 still fits.
  Find<QRadioButton>(1027)->click();
  EXPECT_EQ(Items(DeviceList()), (std::vector<QString>{QStringLiteral("Front"), QStringLiteral("Rear")}));
  EXPECT_EQ(DeviceList()->currentIndex(), 1) << "the stored index, which DirectX has too";
  EXPECT_EQ(ShownSize(), QStringLiteral("576"));
  EXPECT_EQ(SizeList()->count(), 4);

  Find<QRadioButton>(1026)->click();
  EXPECT_EQ(Items(DeviceList()), (std::vector<QString>{QStringLiteral("Card")}));
  EXPECT_EQ(DeviceList()->currentIndex(), 0) << "ASIO has no second device";
  EXPECT_FALSE(SizeList()->isEnabled());
  EXPECT_EQ(SizeList()->count(), 0);

  // Back on Wav, the stored 1 and 576 show again, not the picks 2 and 1152.
  Find<QRadioButton>(1028)->click();
  EXPECT_EQ(DeviceList()->currentIndex(), 1) << "not the device picked before";
  EXPECT_EQ(ShownSize(), QStringLiteral("576")) << "nor the size";
  EXPECT_TRUE(SizeList()->isEnabled());
}

TEST_F(OptionsTest, AsioStoresTheSizeOfTheDialogOnlyWithAnotherDevice) {
  // Device 0 is the stored one, so OK keeps 1152; device 1 is a change, so OK stores 512.
  for (int device : {0, 1}) {
    SCOPED_TRACE(device);
    Store(kDriverIdAsio, 0, 1152);
    Open();
    DeviceList()->setCurrentIndex(device);
    Ok();
    EXPECT_EQ(settings_.Devnum, device);
    EXPECT_EQ(settings_.BufSize, device == 0 ? 1152 : 512) << "ASIO's size is 512 to the dialog";
  }
}

TEST_F(OptionsTest, WithoutTheKeyStoreAChangeWritesTheDriverConfigurationFile) {
  const struct {
    const char* name;
    bool registryOk;
    int driverId;
    int device;
    int sizeEntry;
    const char* file;
    const char* line;  // null: no file
  } cases[] = {
      {"DirectX, device and size", false, kDriverIdDirectX, 2, 3, "DxConfig.txt", "2, 2304\n"},
      {"MMSys Wav, size only", false, kDriverIdWav, 0, 1, "WavConfig.txt", "0, 576\n"},
      {"ASIO, device", false, kDriverIdAsio, 1, -1, "ASIOConfig.txt", "1, 512\n"},
      {"nothing changed", false, kDriverIdDirectX, 0, 0, "DxConfig.txt", nullptr},
      {"the key store works", true, kDriverIdDirectX, 2, 3, "DxConfig.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so a file left by an earlier row cannot satisfy a row that must write
    // nothing.
    std::filesystem::remove(dir_.File(c.file));
    Store(c.driverId, 0, 512);
    // With RegistryOk set, the expectations show that no config file is written, even for a
    // change.
    settings_.RegistryOk = c.registryOk;
    Open();
    DeviceList()->setCurrentIndex(c.device);
    if (c.sizeEntry >= 0) SizeList()->setCurrentIndex(c.sizeEntry);
    Ok();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    if (c.line == nullptr) {
      EXPECT_FALSE(Exists(c.file));
    } else {
      EXPECT_EQ(ReadFile(c.file), c.line);
    }
  }
}

TEST_F(OptionsTest, ADriverWithoutDevicesCannotBeChosenAndNoneBeforeTheListsArrive) {
  Store(kDriverIdWav, 0, 512);
  // The ASIO list is empty.
  dialog_ = std::make_unique<Options>(settings_, Devices(kThree, kThree, {}));
  dialog_->show();
  // Checked straight after show, before the lists arrive: all three driver buttons start disabled.
  for (int id : {1026, 1027, 1028}) EXPECT_FALSE(Find(id)->isEnabled()) << id << " before the lists";
  EXPECT_TRUE(Find<QRadioButton>(1028)->isChecked()) << "the stored driver shows at once";
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->Filled(); }));
  // ASIO listed no devices, so it stays disabled once the lists are in.
  EXPECT_FALSE(Find(1026)->isEnabled());
  EXPECT_TRUE(Find(1027)->isEnabled());
  EXPECT_TRUE(Find(1028)->isEnabled());
}

struct FieldCase {
  const char* overlap;
  const char* skipDelay;
  const char* message;
  int focused;
};

TEST_F(OptionsTest, AWrongFieldIsNamedGetsTheFocusAndNothingIsStored) {
  // Overlap is checked first, so when both fields are wrong the warning and the focus go to 1024.
  // Text that is not an integer gets the short warning, and an integer out of range gets the one
  // naming the bounds, 99999999999 included, although it does not fit in an int.
  const FieldCase cases[] = {
      {"25000", "1000", "Enter an integer between 0 and 20000.", 1024},
      {"-1", "1000", "Enter an integer between 0 and 20000.", 1024},
      {"20001", "5000", "Enter an integer between 0 and 20000.", 1024},
      {"4000", "2001", "Enter an integer between 0 and 2000.", 1025},
      {"abc", "xyz", "Enter an integer.", 1024},
      {"12.5", "0", "Enter an integer.", 1024},
      {"", "0", "Enter an integer.", 1024},
      {"4000", "1e3", "Enter an integer.", 1025},
      {"99999999999", "0", "Enter an integer between 0 and 20000.", 1024},
  };
  Store(kDriverIdDirectX, 0, 512);
  const auto before = Fields(settings_);
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.overlap) + " / " + c.skipDelay);
    Open();
    // These changes are made before OK so that a partial store would show up in Fields.
    Find<QRadioButton>(1028)->click();
    SizeList()->setCurrentIndex(3);
    Find<QCheckBox>(1035)->click();
    Edit(1024)->setText(QString::fromLatin1(c.overlap));
    Edit(1025)->setText(QString::fromLatin1(c.skipDelay));
    Ok();
    // Ok returns while the warning box is still up as a child of the dialog, so the box can be
    // counted and read.
    const QList<QMessageBox*> boxes = dialog_->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1) << "one message, for the first wrong field";
    EXPECT_EQ(boxes.first()->text(), QString::fromLatin1(c.message));
    EXPECT_EQ(boxes.first()->icon(), QMessageBox::Warning);
    EXPECT_EQ(dialog_->focusWidget(), Edit(c.focused));
    EXPECT_TRUE(dialog_->isVisible()) << "the dialog stays open";
    EXPECT_EQ(Fields(settings_), before);
    // The box is closed before the next row's Open replaces the dialog.
    boxes.first()->accept();
    // A refused OK writes no driver config file either.
    EXPECT_FALSE(Exists("DxConfig.txt") || Exists("WavConfig.txt"));
  }
}

TEST_F(OptionsTest, TheFieldsBoundsAreAccepted) {
  // Both ends of each range, 0 to 20000 and 0 to 2000, are accepted.
  for (const auto& [overlap, skipDelay] : {std::pair{0, 0}, std::pair{20000, 2000}, std::pair{1, 1999}}) {
    SCOPED_TRACE(overlap);
    Open();
    Edit(1024)->setText(QString::number(overlap));
    Edit(1025)->setText(QString::number(skipDelay));
    Ok();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_TRUE(dialog_->findChildren<QMessageBox*>().isEmpty());
    EXPECT_EQ(settings_.Overlap, overlap);
    EXPECT_EQ(settings_.SkipDelay, skipDelay);
  }
}

TEST_F(OptionsTest, ADialogClosedBeforeItsListsArriveWaitsForItsListerAndIgnoresTheLists) {
  std::mutex mutex;
  std::condition_variable changed;
  bool listing = false;
  bool release = false;
  int calls = 0;
  // The lister blocks inside the dialog's listing thread until release is set, and counts its
  // calls to show how many driver types were listed.
  const DeviceLister slow = [&](DriverType) {
    std::unique_lock lock(mutex);
    ++calls;
    listing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return kThree;
  };
  auto dialog = std::make_unique<Options>(settings_, slow);
  dialog->show();
  {
    std::unique_lock lock(mutex);
    // Waits until the listing thread is inside the lister, so that the close below really comes
    // before the lists.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return listing; }));
  }
  dialog->reject();
  {
    const std::lock_guard lock(mutex);
    // Set under the mutex, so the lister's wait cannot check the flag and then miss the notify.
    release = true;
  }
  changed.notify_all();
  // Destroying the dialog returns only after the lister has run for all three driver types, which
  // the count of 3 shows.
  dialog.reset();
  EXPECT_EQ(calls, 3) << "the lister ran to its end before the dialog went";
  // The lists' hand-over was queued for a dialog that no longer exists.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace calyra
