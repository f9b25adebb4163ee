#pragma once

#include <QBrush>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/dialog_units.h"
#include "ui/player_window_logic.h"

class QContextMenuEvent;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QKeyEvent;
class QPaintEvent;

namespace calyra {

class BrowseBtn;
class ExitBtn;
class LevelMeterView;
class MeterControl;
class MyButton;
class NextBtn;
class Options;
class OptionsBtn;
class PlayBtn;
class PlayListBox;
class PrevBtn;
class ShuffleBtn;
class SigGen;
class SigGenBtn;
class SliderClass;
class StopBtn;
class VolumeSlider;

// The main window (dialog 102, "Veloran ASIO Player..."): the bitmap buttons,
// the play list box, the position and volume sliders and the two level
// meters over the window's background bitmap. It shows what its
// PlayerWindowLogic reports and forwards what the user does to it; the
// logic and the engine's controller do the rest.
//
// Threads: the widgets belong to the window's thread. What the engine's
// threads report reaches them by queued calls. Levels and positions are
// coalesced: at most one update of each waits in the queue however fast they
// come, and while levels come the position rides along with them, so the
// window repaints its moving parts some 20 times a second at most.
//
// The SigGen button opens the signal generator, window-modal; the window
// closes it before it closes its engine, whose session the dialog uses. The
// Options button runs the Options dialog modally on the window's settings.
// "&About Calyra..." is in the window's context menu.
//
// Keys anywhere in the window: Space is Play/Pause (a focused button keeps
// Space for itself), Ctrl+Right Next, Ctrl+Left a single click on Prev,
// Ctrl+Up and Ctrl+Down move the volume slider. Files, ".m3u" lists and
// folders dropped onto the window are appended (PlayerWindowLogic::AddDropped).
class CCalyraDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr QSize kSize = DialogSize(274, 127);

  // Loads the settings, builds the controls, opens `paths` (absolute) in
  // append mode and makes the engine 100 ms later. `setup` chooses the
  // engines' clock and device (tests: the render device).
  CCalyraDlg(std::string startDirectory, std::vector<std::string> paths, EngineSetup setup = {},
             QWidget* parent = nullptr);
  // Closes the engine, when done() has not.
  ~CCalyraDlg() override;

  PlayerWindowLogic& Logic() { return *logic_; }
  // What the SigGen button does: opens the signal generator, unless it is
  // open already or the window has closed.
  void OpenSigGen();
  // The position slider moved to `block` and released, as by the user.
  void MovePosition(int block);
  // The volume slider moved to `volume` (clamped to its range), as by the user.
  void MoveVolume(int volume);

 public Q_SLOTS:
  // The window closes: it hides, saves a changed volume and closes the engine.
  void done(int result) override;

 Q_SIGNALS:
  // An engine creation has ended, with or without an engine.
  void engineCreationEnded();
  // The Play button changed its look: the Pause look while a song plays.
  void playLookChanged(bool pause);
  // The window shows a change of the Play look, the selection, the list, the
  // volume or the position range, or an engine creation has ended.
  void shownStateChanged();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  WindowView MakeView();
  // Calls `work` on the window's thread, after what is queued already.
  template <typename Work>
  void Post(Work work);
  void BuildControls();
  void ConnectControls();
  void AddShortcuts();
  void ShowLook(PlayLook look);
  void ShowLevels();
  void ShowPosition();
  void ShowMessage(const QString& text, const QString& caption);
  void ShowAbout();
  // The Options dialog, modally, on the logic's settings.
  void RunOptions();
  // Runs the signal generator's teardown: its tone threads use the engine.
  void CloseSigGen();
  void Browse();
  void AddChosenFiles(const QStringList& paths);
  // The owner's half of the latch protocol: a click counted once ends the press.
  static void ReleaseClicked(MyButton* button);
  void ReleaseFirstLatched();

  QPixmap background_;
  QBrush backBrush_;
  QBrush volumeBrush_;

  // Children of the window, in the template's order.
  BrowseBtn* browse_ = nullptr;
  PlayListBox* list_ = nullptr;
  MeterControl* leftMeter_ = nullptr;
  MeterControl* rightMeter_ = nullptr;
  SliderClass* positionSlider_ = nullptr;
  VolumeSlider* volume_ = nullptr;
  PlayBtn* play_ = nullptr;
  PrevBtn* prev_ = nullptr;
  StopBtn* stop_ = nullptr;
  NextBtn* next_ = nullptr;
  OptionsBtn* options_ = nullptr;
  ShuffleBtn* shuffle_ = nullptr;
  SigGenBtn* sigGen_ = nullptr;
  ExitBtn* exit_ = nullptr;

  QPointer<SigGen> sigGenDialog_;
  // While RunOptions runs it: the window rejects it when it closes.
  QPointer<Options> optionsDialog_;
  std::unique_ptr<LevelMeterView> meters_;
  // The newest level word, and whether an update for it is queued.
  std::atomic<std::uint32_t> level_{0};
  std::atomic<bool> levelQueued_{false};
  // The engine reports levels: each level update also shows the position.
  std::atomic<bool> levelsFlow_{false};
  // The newest position, and whether an update for it alone is queued.
  std::atomic<int> position_{0};
  std::atomic<bool> positionQueued_{false};
  int shownPosition_ = 0;
  // Made last and closed first: its threads report to everything above.
  std::unique_ptr<PlayerWindowLogic> logic_;
  bool closed_ = false;
};

}  // namespace calyra
