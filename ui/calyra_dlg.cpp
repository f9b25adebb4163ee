/*
 * Implements the main player window. The constructor loads the bitmaps, builds a PlayerWindowLogic
 * around a WindowView of callbacks, places and wires the controls and only then starts the logic.
 * Most view callbacks come from the engine's threads and reach the widgets through Post. Levels
 * and positions each keep an atomic value and an atomic queued flag. User actions go straight to
 * logic_, and the custom slider, button and advisory events arrive through event(). Closing runs
 * once through done(), guarded by closed_: it closes the signal generator, rejects Options and
 * closes the logic before the widgets go away.
 */
#include "ui/calyra_dlg.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QShortcut>
#include <QSignalBlocker>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "ui/about_dlg.h"
#include "ui/artwork.h"
#include "ui/command_buttons.h"
#include "ui/level_meter_view.h"
#include "ui/meter_control.h"
#include "ui/options_dlg.h"
#include "ui/play_btn.h"
#include "ui/play_list_box.h"
#include "ui/sig_gen_dlg.h"
#include "ui/slider_class.h"
#include "ui/volume_slider.h"
#include "ui/window_messages.h"
#include "ui/warning_box.h"

namespace calyra {
namespace {

const QString kCaption = QStringLiteral("Veloran ASIO Player...");
const QString kRateAdvisoryText = QStringLiteral(
    "You may want to close this application and set the sound card's sample rate to 44100 in the ASIO control "
    "panel before use.");
const QString kRateAdvisoryCaption = QStringLiteral("ASIO Calyra Player advisory...");
const QString kBrowseTitle = QStringLiteral("Load play list...");
const QStringList kBrowseFilters = {QStringLiteral("Audio types (*.wav *.mp3)"), QStringLiteral("Play list (*.m3u)")};

// Blocks: a line is 50 (about 5 s), a page 200.
constexpr int kPositionLineBlocks = 50;
constexpr int kPositionPageBlocks = 200;

// QString::fromStdString decodes the bytes as UTF-8.
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The control paints its whole area, starting with `brush`: the window need
// not repaint what lies under it whenever the control changes.
void PaintBackground(QWidget& control, const QBrush& brush) {
  QPalette colours = control.palette();
  colours.setBrush(QPalette::Window, brush);
  control.setPalette(colours);
  // With auto-fill on, Qt fills the control with its Window brush before the control paints.
  control.setAutoFillBackground(true);
}

}  // namespace

CCalyraDlg::CCalyraDlg(std::string startDirectory, std::vector<std::string> paths, EngineSetup setup,
                       QWidget* parent)
    : QDialog(parent),
      background_(LoadBitmap(QStringLiteral("142"))),
      backBrush_(LoadBitmap(QStringLiteral("143"))),
      volumeBrush_(LoadBitmap(QStringLiteral("148"))) {
  setObjectName(QStringLiteral("102"));
  setWindowTitle(kCaption);
  setWindowIcon(QIcon(LoadBitmap(QStringLiteral("128"))));
  setFixedSize(kSize);
  // paintEvent copies the background over every damaged pixel, so Qt need not erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
  // The logic is made before BuildControls, which asks it for the list and the volume. Start comes
  // last, because the view's callbacks touch widgets that must exist by then.
  logic_ = std::make_unique<PlayerWindowLogic>(std::move(startDirectory), MakeView(), std::move(setup));
  BuildControls();
  ConnectControls();
  AddShortcuts();
  logic_->Start(paths);
}

// The children are deleted later by ~QWidget, after this body. Stopping and freeing the logic here
// first means its threads no longer report to widgets that are being destroyed.
CCalyraDlg::~CCalyraDlg() {
  CloseSigGen();
  if (optionsDialog_) optionsDialog_->reject();
  logic_->Close();
  logic_.reset();
}

// QDialog::done hides the window first. std::exchange makes only the first call do the teardown.
void CCalyraDlg::done(int result) {
  QDialog::done(result);
  if (std::exchange(closed_, true)) return;
  CloseSigGen();
  if (optionsDialog_) optionsDialog_->reject();
  logic_->Close();
}

template <typename Work>
void CCalyraDlg::Post(Work work) {
  // A queued invocation runs on this object's thread in a later event-loop pass, so it is safe to
  // call from the engine's threads.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

WindowView CCalyraDlg::MakeView() {
  WindowView view;
  view.player.lookChanged = [this](PlayLook look) { Post([this, look] { ShowLook(look); }); };
  view.player.redraw = [this] { Post([this] { play_->Redraw(); }); };
  view.player.focusPlayButton = [this] { Post([this] { play_->setFocus(); }); };
  view.player.selectionChanged = [this](int index) {
    Post([this, index] {
      list_->ShowSelection(index);
      Q_EMIT shownStateChanged();
    });
  };
  view.player.listChanged = [this] {
    Post([this] {
      list_->Refresh();
      Q_EMIT shownStateChanged();
    });
  };
  view.player.positionRange = [this](int maxBlock) {
    Post([this, maxBlock] {
      positionSlider_->setRange(0, maxBlock);
      Q_EMIT shownStateChanged();
    });
  };
  view.player.positionChanged = [this](int block) {
    // The value is stored every time, but a post happens only when none is waiting. For example,
    // ten positions arriving before the queue runs give one ShowPosition, which reads the newest.
    position_.store(block, std::memory_order_relaxed);
    // While levels come, the next level update shows it: one repaint for both.
    if (levelsFlow_.load(std::memory_order_acquire)) return;
    if (!positionQueued_.exchange(true, std::memory_order_acq_rel)) {
      Post([this] {
        // The flag is cleared before ShowPosition reads the value, so a position stored meanwhile
        // posts a fresh call rather than being lost.
        positionQueued_.exchange(false, std::memory_order_acq_rel);
        ShowPosition();
      });
    }
  };
  view.levels = [this](std::uint32_t levelWord) {
    level_.store(levelWord, std::memory_order_relaxed);
    levelsFlow_.store(true, std::memory_order_release);
    // Coalesced like positions: only the first level since the last ShowLevels posts.
    if (!levelQueued_.exchange(true, std::memory_order_acq_rel)) Post([this] { ShowLevels(); });
  };
  view.peakStep = [this](int step) { Post([this, step] { meters_->SetPeakStep(step); }); };
  // Unlike most callbacks this is not posted: it changes meters_ and the slider at once, on the
  // calling thread. Clearing levelsFlow_ lets positions post on their own again.
  view.metersReset = [this] {
    levelsFlow_.store(false, std::memory_order_release);
    // A level update still queued then shows empty meters.
    level_.store(0, std::memory_order_relaxed);
    meters_->Reset();
    ShowPosition();
  };
  view.volumeChanged = [this](int volume) {
    {
      // Without the blocker, valueChanged would send the engine's own volume back through
      // SetVolume.
      const QSignalBlocker quiet(volume_);
      volume_->setValue(volume);
    }
    Q_EMIT shownStateChanged();
  };
  view.failure = [this](const std::string& text, const std::string& caption) {
    Post([this, text, caption] { ShowMessage(FromUtf8(text), FromUtf8(caption)); });
  };
  // Qt takes ownership of the posted event; event() turns it into the advisory box.
  view.rateAdvisory = [this] { QCoreApplication::postEvent(this, new QEvent(WM_RATE_ADVISORY)); };
  view.engineCreationEnded = [this] {
    Post([this] {
      Q_EMIT engineCreationEnded();
      Q_EMIT shownStateChanged();
    });
  };
  return view;
}

void CCalyraDlg::BuildControls() {
  browse_ = new BrowseBtn(this);
  browse_->move(DialogRect(10, 0, 220, 15).topLeft());
  const QPoint positionAt = DialogRect(5, 91, 229, 14).topLeft();
  // The list box is given the slider's top edge, positionAt.y().
  list_ = new PlayListBox(logic_->List(), positionAt.y(), this);
  leftMeter_ = new MeterControl(1011, this);
  leftMeter_->move(DialogRect(238, 6, 10, 81).topLeft());
  rightMeter_ = new MeterControl(1012, this);
  rightMeter_->move(DialogRect(255, 6, 10, 81).topLeft());
  positionSlider_ = new SliderClass(this);
  positionSlider_->move(positionAt);
  PaintBackground(*positionSlider_, backBrush_);
  positionSlider_->setSingleStep(kPositionLineBlocks);
  positionSlider_->setPageStep(kPositionPageBlocks);
  volume_ = new VolumeSlider(this);
  volume_->setValue(logic_->Volume());
  PaintBackground(*volume_, volumeBrush_);
  play_ = new PlayBtn(this);
  prev_ = new PrevBtn(this);
  stop_ = new StopBtn(this);
  next_ = new NextBtn(this);
  options_ = new OptionsBtn(this);
  shuffle_ = new ShuffleBtn(this);
  sigGen_ = new SigGenBtn(this);
  exit_ = new ExitBtn(this);
  const struct {
    MyButton* button;
    int x;
  } row[] = {{play_, 10},    {prev_, 34},     {stop_, 58},    {next_, 82},
             {options_, 158}, {shuffle_, 182}, {sigGen_, 206}, {exit_, 243}};
  // Every button is 23 × 12 units on the row at y 109. For example, x 158 maps to (158·3+1)/2 =
  // 237 pixels.
  for (const auto& [button, x] : row) button->move(DialogRect(x, 109, 23, 12).topLeft());
  // Options is included here, so all nine buttons get the window as owner and start enabled.
  for (MyButton* button : {static_cast<MyButton*>(browse_), static_cast<MyButton*>(play_),
                           static_cast<MyButton*>(prev_), static_cast<MyButton*>(stop_),
                           static_cast<MyButton*>(next_), static_cast<MyButton*>(options_),
                           static_cast<MyButton*>(shuffle_), static_cast<MyButton*>(sigGen_),
                           static_cast<MyButton*>(exit_)}) {
    button->SetOwner(this);
    button->Enable();
  }
  positionSlider_->SetOwner(this);
  // Made after both meters exist, since it holds references to them.
  meters_ = std::make_unique<LevelMeterView>(*leftMeter_, *rightMeter_);

  const struct {
    QWidget* control;
    const char* tip;
  } tips[] = {
      {list_, "Play list (Delete removes the item)"},
      {browse_, "File open"},
      {play_, "Play/Pause toggle (Space)"},
      {prev_, "Restart (Single click) / Previous (Double click) (Ctrl+Left)"},
      {next_, "Next/Skip (Ctrl+Right)"},
      {stop_, "Stop"},
      {positionSlider_, "Set position"},
      {exit_, "Exit/Close"},
      {leftMeter_, "Left channel signal level"},
      {rightMeter_, "Right channel signal level"},
      {shuffle_, "Shuffle play list"},
      {volume_, "Volume control (Ctrl+Up / Ctrl+Down)"},
      {sigGen_, "Test signal generator"},
      {options_, "Options"},
  };
  for (const auto& [control, tip] : tips) control->setToolTip(QString::fromLatin1(tip));
}

void CCalyraDlg::ConnectControls() {
  // Each click first ends the button's latch, then acts.
  connect(play_, &MyButton::clicked, this, [this] {
    ReleaseClicked(play_);
    logic_->PlayPause();
  });
  connect(stop_, &MyButton::clicked, this, [this] {
    ReleaseClicked(stop_);
    logic_->Stop();
  });
  connect(prev_, &MyButton::clicked, this, [this] {
    ReleaseClicked(prev_);
    logic_->Prev();
  });
  // A double click calls only PrevDouble; the preceding single click has already run Prev.
  connect(prev_, &MyButton::doubleClicked, this, [this] { logic_->PrevDouble(); });
  connect(next_, &MyButton::clicked, this, [this] {
    ReleaseClicked(next_);
    logic_->Next();
  });
  connect(exit_, &MyButton::clicked, this, [this] {
    ReleaseClicked(exit_);
    // Queued, so the click handler finishes before the window closes.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  });
  connect(browse_, &MyButton::clicked, this, [this] {
    ReleaseClicked(browse_);
    Browse();
  });
  connect(shuffle_, &MyButton::clicked, this, [this] {
    ReleaseClicked(shuffle_);
    logic_->Shuffle();
  });
  connect(sigGen_, &MyButton::clicked, this, [this] {
    ReleaseClicked(sigGen_);
    OpenSigGen();
  });
  connect(options_, &MyButton::clicked, this, [this] {
    ReleaseClicked(options_);
    RunOptions();
  });
  connect(list_, &PlayListBox::selectionChangedByUser, this, [this](int index) { logic_->SelectionChanged(index); });
  connect(list_, &PlayListBox::deleteKeyPressed, this, [this](int index) { logic_->DeleteKey(index); });
  // This fires for user moves and for MoveVolume, but not for volumeChanged from the logic, which
  // blocks it. It fires only when the value actually changes.
  connect(volume_, &QSlider::valueChanged, this, [this](int volume) {
    logic_->SetVolume(volume);
    Q_EMIT shownStateChanged();
  });
}

void CCalyraDlg::AddShortcuts() {
  const auto add = [this](QKeyCombination keys, auto action) {
    auto* shortcut = new QShortcut(QKeySequence(keys), this);
    // Without auto-repeat, holding a key acts once.
    shortcut->setAutoRepeat(false);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  add(QKeyCombination(Qt::Key_Space), [this] { logic_->PlayPause(); });
  add(QKeyCombination(Qt::ControlModifier, Qt::Key_Right), [this] { logic_->Next(); });
  add(QKeyCombination(Qt::ControlModifier, Qt::Key_Left), [this] { logic_->Prev(); });
  add(QKeyCombination(Qt::ControlModifier, Qt::Key_Up), [this] { MoveVolume(volume_->value() + 1); });
  add(QKeyCombination(Qt::ControlModifier, Qt::Key_Down), [this] { MoveVolume(volume_->value() - 1); });
}

void CCalyraDlg::MovePosition(int block) {
  positionSlider_->setValue(block);
  // The value is read back after setValue clamps it to the range: with a range of 0..1000, block
  // 1200 seeks to 1000.
  logic_->SeekTo(positionSlider_->value());
}

void CCalyraDlg::MoveVolume(int volume) { volume_->setValue(volume); }

void CCalyraDlg::ReleaseClicked(MyButton* button) {
  // Only a latched button whose SelectCount is 1 is released here.
  if (button->Latched() && button->SelectCount() == 1) button->Release();
}

void CCalyraDlg::ReleaseFirstLatched() {
  // Buttons are checked in this order; each WM_BUTTON_RELEASE releases at most one.
  for (MyButton* button : {static_cast<MyButton*>(browse_), static_cast<MyButton*>(play_),
                           static_cast<MyButton*>(stop_), static_cast<MyButton*>(prev_),
                           static_cast<MyButton*>(next_), static_cast<MyButton*>(exit_),
                           static_cast<MyButton*>(shuffle_), static_cast<MyButton*>(sigGen_)}) {
    if (button->Latched()) {
      button->Release();
      return;
    }
  }
}

void CCalyraDlg::ShowLook(PlayLook look) {
  if (look == PlayLook::Pause) {
    play_->ShowPause();
  } else {
    play_->ShowPlay();
  }
  play_->update();
  Q_EMIT playLookChanged(look == PlayLook::Pause);
  Q_EMIT shownStateChanged();
}

void CCalyraDlg::ShowLevels() {
  // Cleared first, so a level arriving during the update queues another call. The position is
  // shown too, because positionChanged does not post while levels flow.
  levelQueued_.exchange(false, std::memory_order_acq_rel);
  meters_->Update(level_.load(std::memory_order_relaxed));
  ShowPosition();
}

void CCalyraDlg::ShowPosition() {
  // Only a position the player reported anew moves the slider: not the one it
  // showed before the user moved the slider by hand.
  const int block = position_.load(std::memory_order_relaxed);
  // While the slider is held, shownPosition_ stays unchanged, so the newest position is applied on
  // the first call after release.
  if (block == shownPosition_ || positionSlider_->isSliderDown()) return;
  shownPosition_ = block;
  positionSlider_->setValue(block);
}

void CCalyraDlg::ShowMessage(const QString& text, const QString& caption) {
  ShowWarning(this, caption, text);
}

void CCalyraDlg::ShowAbout() {
  auto* about = new CAboutDlg(this);
  about->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once; the dialog deletes itself when closed.
  about->open();
}

void CCalyraDlg::RunOptions() {
  logic_->ChangeSettings([this](AppSettings& settings) {
    // The dialog lives on the stack only while ChangeSettings runs the callback. The QPointer
    // becomes null when it is destroyed, so done() and the destructor reject it only while it
    // runs.
    Options dialog(settings, [this](DriverType type) { return logic_->DeviceNames(type); }, this);
    optionsDialog_ = &dialog;
    // exec runs a nested event loop, during which the window's queued updates keep arriving.
    dialog.exec();
  });
}

void CCalyraDlg::OpenSigGen() {
  // closed_ stops a press, or a call such as one from a test, from opening the dialog after
  // done().
  if (sigGenDialog_ || closed_) return;
  // The session the dialog takes at a press stays valid while it is open:
  // on this thread only a change of settings (from Options, which the modal
  // dialog keeps out) and closing the window (which closes the dialog first)
  // shut the engine down.
  auto* dialog = new SigGen([this] { return logic_->Session(); }, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Each later engine creation is passed to the open dialog.
  connect(this, &CCalyraDlg::engineCreationEnded, dialog, &SigGen::EngineChanged);
  // Delete-on-close clears this QPointer, so a later press opens a new dialog.
  sigGenDialog_ = dialog;
  dialog->open();
}

void CCalyraDlg::CloseSigGen() {
  // done() is called directly rather than close(), so the teardown runs even when the dialog is
  // hidden.
  if (sigGenDialog_) sigGenDialog_->done(QDialog::Rejected);
}

void CCalyraDlg::Browse() {
  // When the logic refuses, the press does nothing.
  if (!logic_->CanBrowse()) return;
  auto* dialog = new QFileDialog(this, kBrowseTitle);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilters(kBrowseFilters);
  connect(dialog, &QFileDialog::filesSelected, this, &CCalyraDlg::AddChosenFiles);
  // Non-modal open: AddChosenFiles runs when the user accepts; a cancel adds nothing.
  dialog->open();
}

void CCalyraDlg::AddChosenFiles(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // The dialog chooses in one directory.
  const QString directory = QFileInfo(paths.first()).absolutePath();
  std::vector<std::string> names;
  for (const QString& path : paths) {
    const QFileInfo file(path);
    // Paths outside the first path's directory are skipped. For example, /music/a.wav and
    // /music/b.mp3 give "/music" with {"a.wav", "b.mp3"}. encodeName gives the local file-system
    // bytes.
    if (file.absolutePath() == directory) names.push_back(QFile::encodeName(file.fileName()).toStdString());
  }
  logic_->AddFiles(QFile::encodeName(directory).toStdString(), names);
}

bool CCalyraDlg::event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == WM_SLIDER_SEEK) {
    logic_->SeekTo(positionSlider_->value());
    // Custom types are consumed here; every other event goes to QDialog.
    return true;
  }
  if (type == WM_SLIDER_HOLD) {
    logic_->HoldPosition();
    return true;
  }
  if (type == WM_BUTTON_RELEASE) {
    ReleaseFirstLatched();
    return true;
  }
  if (type == WM_RATE_ADVISORY) {
    ShowMessage(kRateAdvisoryText, kRateAdvisoryCaption);
    return true;
  }
  return QDialog::event(event);
}

void CCalyraDlg::paintEvent(QPaintEvent* event) {
  const QRect area = event->rect();
  QPainter painter(this);
  // Only the damaged rectangle of the background is copied, at the same coordinates.
  painter.drawPixmap(area, background_, area);
}

void CCalyraDlg::keyPressEvent(QKeyEvent* event) {
  // Enter is the dialog's OK, which must not close the player.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  // Other keys keep QDialog's handling, so Escape still closes the window through reject() and
  // done().
  QDialog::keyPressEvent(event);
}

void CCalyraDlg::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
    // One local file among the URLs is enough for the drag to be accepted.
    event->acceptProposedAction();
  }
}

void CCalyraDlg::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  // A drop with no local file is left unaccepted and adds nothing.
  if (paths.empty()) return;
  event->acceptProposedAction();
  logic_->AddDropped(paths);
}

void CCalyraDlg::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("&About Calyra..."), this, &CCalyraDlg::ShowAbout);
  // popup does not block; the menu deletes itself when closed.
  menu->popup(event->globalPos());
}

}  // namespace calyra
