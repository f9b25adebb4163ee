/*
 * Runs the signal generator dialog. It builds fixed-position controls and keeps the last accepted
 * edit values in values_. Each button press becomes a request on whatever session engine_ returns
 * at that moment. ReadEdits parses and range-checks the edits before any tone or melody request. A
 * tone runs on its own thread with a copy of those values, and each tone press first joins the
 * tone threads that have already flagged themselves ended. A melody is started or stopped through
 * the session and polled by melodyWatch_ until it ends, and TearDown runs at most once, from done
 * or the destructor.
 */
#include "ui/sig_gen_dlg.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/events.h"
#include "ui/warning_box.h"

namespace calyra {
namespace {

const QString kCaption = QStringLiteral("Test signal generator...");
const QString kMessageCaption = QStringLiteral("Calyra");
const QString kNoOutputText = QStringLiteral("No output: the player has no open driver.");
const QString kStopCaption = QStringLiteral("Stop");
// With 'g' and 15 significant digits, 65.406391 shows as typed instead of the 6-digit default
// 65.4064, and 440.0 shows as 440.
constexpr int kEditPrecision = 15;
// The channel selector values the tone buttons hand to GenerateSineWav and GenerateSweepWav.
constexpr int kSelectorBoth = 0;
constexpr int kSelectorLeft = 1;
constexpr int kSelectorRight = 2;

QString ShowDouble(double value) { return QString::number(value, 'g', kEditPrecision); }

// The edit's text without surrounding blanks and a leading "+", in Latin-1
// (anything else then fails to parse); empty when only a sign is left.
QByteArray NumberText(const QLineEdit& edit) {
  QByteArray text = edit.text().trimmed().toLatin1();
  // "+12" becomes "12", while "+-3" and "++3" keep their plus, and std::from_chars, which accepts
  // no leading '+', then rejects them.
  if (text.size() > 1 && text.front() == '+' && text.at(1) != '-' && text.at(1) != '+') text.remove(0, 1);
  return text;
}

// Succeeds only when the whole text is one number: "12abc" fails because end stops short of last,
// "1e400" fails with an out-of-range error, and for int "3.5" fails because parsing stops at the
// dot.
template <typename Number>
std::optional<Number> Parse(const QLineEdit& edit) {
  const QByteArray text = NumberText(edit);
  const char* const first = text.constData();
  const char* const last = first + text.size();
  Number value{};
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.isEmpty() || error != std::errc() || end != last) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    // std::from_chars accepts "inf" and "nan" for floating types, so they are turned away here.
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

}  // namespace

// BuildControls must run first, since it creates notesList_ and the edits that the rest of the
// constructor fills.
SigGen::SigGen(EngineSource engine, QWidget* parent) : QDialog(parent), engine_(std::move(engine)) {
  setObjectName(QStringLiteral("149"));
  setWindowTitle(kCaption);
  setFont(QFont(QStringLiteral("Arial"), 8));
  setFixedSize(kSize);
  BuildControls();
  for (int index = 0; index < kNoteCount; ++index) {
    // Each entry keeps its row index under Qt::UserRole.
    auto* entry = new QListWidgetItem(QString::fromStdString(NoteListEntry(Notes, index)), notesList_);
    entry->setData(Qt::UserRole, index);
  }
  // Selecting A4 here shows it; it does not change the sine frequency.
  notesList_->setCurrentRow(kA4Entry);
  notesList_->scrollToItem(notesList_->item(kA4Entry), QAbstractItemView::PositionAtCenter);
  // Shows the defaults in values_, so the frequency edit starts at 440.
  FillEdits();
  // Connected only after the initial selection. A double-click on the current row changes no row,
  // so the lambda applies that note again, for example after another frequency was typed.
  connect(notesList_, &QListWidget::currentRowChanged, this, &SigGen::NoteChosen);
  connect(notesList_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { NoteChosen(notesList_->row(item)); });
  // Started only when this dialog starts a melody, and stopped when the melody ends or at
  // teardown.
  melodyWatch_.setInterval(kMelodyPollMs);
  connect(&melodyWatch_, &QTimer::timeout, this, &SigGen::WatchMelody);
  // A melody still ending from an earlier opening may be holding its output.
  if (PlayerSession* session = CurrentSession(); session != nullptr && !session->MelodyPlaying()) {
    session->Engine().EnableWav(true);
  }
}

// The tornDown_ flag makes this a no-op when done already tore down.
SigGen::~SigGen() { TearDown(); }

void SigGen::done(int result) {
  // Runs before QDialog::done, so the tone threads are joined and music mode is left before the
  // dialog closes.
  TearDown();
  QDialog::done(result);
}

void SigGen::EngineChanged() {
  // Called only for its side effect of updating the no-output line.
  if (!tornDown_) CurrentSession();
}

void SigGen::BuildControls() {
  const auto place = [](QWidget* control, int x, int y, int width, int height) {
    control->setGeometry(DialogRect(x, y, width, height));
  };
  const auto label = [&](const char* text, int x, int y, int width) {
    auto* control = new QLabel(QString::fromLatin1(text), this);
    control->setTextFormat(Qt::PlainText);
    place(control, x, y, width, 8);
    return control;
  };
  const auto edit = [&](int id, int x, int y, int width) {
    auto* control = new QLineEdit(this);
    control->setObjectName(QString::number(id));
    place(control, x, y, width, 12);
    return control;
  };
  const auto button = [&](int id, const char* text, int x, int y, int width) {
    auto* control = new QPushButton(QString::fromLatin1(text), this);
    control->setObjectName(QString::number(id));
    // No button becomes the dialog's default, so Enter in an edit presses none of them.
    control->setAutoDefault(false);
    place(control, x, y, width, 14);
    return control;
  };

  // Group boxes first: the controls drawn over them come later.
  place(new QGroupBox(QStringLiteral("Sine wave generator"), this), 7, 5, 146, 167);
  place(new QGroupBox(QStringLiteral("Sweep generator"), this), 160, 5, 149, 74);
  place(new QGroupBox(this), 160, 83, 149, 66);

  label("Select musical note", 15, 17, 120);
  notesList_ = new QListWidget(this);
  notesList_->setObjectName(QStringLiteral("1023"));
  notesList_->setSelectionMode(QAbstractItemView::SingleSelection);
  place(notesList_, 15, 27, 130, 92);
  label("Frequency", 15, 126, 40);
  frequencyEdit_ = edit(1021, 57, 124, 60);
  label("Generate sine wave on...", 15, 142, 120);
  QPushButton* sineLeft = button(1024, "Left chn", 15, 153, 40);
  QPushButton* sineBoth = button(1016, "Both chns", 60, 153, 40);
  QPushButton* sineRight = button(1025, "Right chn", 105, 153, 40);

  label("Start --      FREQUENCY    -- End", 168, 17, 133);
  startEdit_ = edit(1019, 168, 28, 55);
  endEdit_ = edit(1020, 246, 28, 55);
  label("Generate sweep wave on...", 168, 45, 120);
  QPushButton* sweepLeft = button(1026, "Left chn", 168, 57, 41);
  QPushButton* sweepBoth = button(1017, "Both chns", 214, 57, 41);
  QPushButton* sweepRight = button(1027, "Right chn", 260, 57, 41);

  label("Attenuation       dBs", 168, 96, 72);
  attenuationEdit_ = edit(1022, 246, 94, 55);
  label("Duration: seconds", 168, 113, 72);
  durationEdit_ = edit(1018, 246, 111, 55);
  noOutput_ = new QLabel(this);
  noOutput_->setObjectName(QStringLiteral("noOutput"));
  noOutput_->setTextFormat(Qt::PlainText);
  noOutput_->setWordWrap(true);
  place(noOutput_, 168, 128, 133, 18);

  tuvik_ = button(3, "Tuvik", 160, 158, 45);
  ombrelan_ = button(4, "Ombrelan", 212, 158, 45);
  QPushButton* exit = button(2, "Exit", 264, 158, 45);

  // Each of the six tone buttons paired with its tone and channel selector, so one loop connects
  // them all.
  const struct {
    QPushButton* control;
    Tone tone;
    int channelSelector;
  } tones[] = {
      {sineLeft, Tone::Sine, kSelectorLeft},     {sineRight, Tone::Sine, kSelectorRight},
      {sineBoth, Tone::Sine, kSelectorBoth},     {sweepLeft, Tone::Sweep, kSelectorLeft},
      {sweepRight, Tone::Sweep, kSelectorRight}, {sweepBoth, Tone::Sweep, kSelectorBoth},
  };
  for (const auto& [control, tone, channelSelector] : tones) {
    connect(control, &QPushButton::clicked, this,
            [this, tone = tone, channelSelector = channelSelector] { ToneClicked(tone, channelSelector); });
  }
  connect(tuvik_, &QPushButton::clicked, this, [this] { MelodyClicked(MelodyPiece::Tuvik); });
  connect(ombrelan_, &QPushButton::clicked, this, [this] { MelodyClicked(MelodyPiece::Ombrelan); });
  // QDialog::reject goes through the overridden done, so Exit tears down too.
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

// Also replaces text typed into any edit but not yet accepted by ReadEdits with the last accepted
// values.
void SigGen::FillEdits() {
  startEdit_->setText(ShowDouble(values_.StartFreq));
  endEdit_->setText(ShowDouble(values_.EndFreq));
  durationEdit_->setText(ShowDouble(values_.Duration));
  frequencyEdit_->setText(ShowDouble(values_.Frequency));
  attenuationEdit_->setText(QString::number(values_.Attenuation));
}

void SigGen::NoteChosen(int row) {
  // Guards the -1 that currentRowChanged reports when no row is current.
  if (row < 0 || row >= kNoteCount) return;
  values_.Frequency = Notes[static_cast<std::size_t>(row)];
  FillEdits();
}

// Fills a local Values and copies it into values_ only after all five edits pass. For example, a
// duration of "0.001" focuses that edit, shows "Enter a number between 0.01 and 60." and leaves
// values_ as it was.
bool SigGen::ReadEdits() {
  Values read{};
  const struct {
    QLineEdit* edit;
    double* value;
    double min;
    double max;
  } numbers[] = {
      {startEdit_, &read.StartFreq, kMinFrequencyHz, kMaxFrequencyHz},
      {endEdit_, &read.EndFreq, kMinFrequencyHz, kMaxFrequencyHz},
      {durationEdit_, &read.Duration, kMinDurationS, kMaxDurationS},
      {frequencyEdit_, &read.Frequency, kMinFrequencyHz, kMaxFrequencyHz},
  };
  // Returns false, so each check can end ReadEdits with return fail(...).
  const auto fail = [this](QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    ShowMessage(text);
    return false;
  };
  for (const auto& [edit, value, min, max] : numbers) {
    const std::optional<double> number = Parse<double>(*edit);
    if (!number) return fail(edit, QStringLiteral("Enter a number."));
    // The bounds are inclusive: 22050 passes, 22050.5 fails.
    if (*number < min || *number > max) {
      return fail(edit, QStringLiteral("Enter a number between %1 and %2.").arg(ShowDouble(min), ShowDouble(max)));
    }
    *value = *number;
  }
  const std::optional<int> attenuation = Parse<int>(*attenuationEdit_);
  if (!attenuation) return fail(attenuationEdit_, QStringLiteral("Enter an integer."));
  // Parse<int> has already turned away "12.5"; here "-1" or "61" gets the range message.
  if (*attenuation < kMinAttenuationDb || *attenuation > kMaxAttenuationDb) {
    return fail(attenuationEdit_, QStringLiteral("Enter an integer between %1 and %2.")
                                      .arg(QString::number(kMinAttenuationDb), QString::number(kMaxAttenuationDb)));
  }
  read.Attenuation = *attenuation;
  values_ = read;
  return true;
}

void SigGen::ShowMessage(const QString& text) {
  ShowWarning(this, kMessageCaption, text);
}

PlayerSession* SigGen::CurrentSession() {
  // Asked anew on every call, so a session the owner replaced is never reused.
  PlayerSession* session = engine_();
  noOutput_->setText(session == nullptr ? kNoOutputText : QString());
  return session;
}

void SigGen::ToneClicked(Tone tone, int channelSelector) {
  // The edits are read first, so a bad value is reported even when teardown or a playing melody
  // then blocks the tone.
  if (!ReadEdits() || tornDown_ || melody_) return;
  PlayerSession* session = CurrentSession();
  if (session == nullptr || session->MelodyPlaying()) return;
  // Joins only threads whose requests have returned, so the press never waits on a running tone.
  JoinEndedToneThreads();
  // The flag lives on the heap, so the raw pointer the thread holds stays valid when the vector
  // moves its ToneThread.
  ToneThread worker{.thread = {}, .ended = std::make_unique<std::atomic<bool>>(false)};
  // The thread gets the values of this press: it never reads the dialog,
  // which may be gone when it runs.
  const Values values = values_;
  // ReadEdits has limited Attenuation to 0..60, so the cast never sees a negative value.
  const auto attenuationDb = static_cast<std::uint32_t>(values.Attenuation);
  try {
    worker.thread = StartTrackedThread(
        [session, tone, channelSelector, values, attenuationDb, ended = worker.ended.get()] {
          if (tone == Tone::Sine) {
            session->GenerateSineWav(channelSelector, values.Frequency, values.Duration, attenuationDb);
          } else {
            session->GenerateSweepWav(channelSelector, values.StartFreq, values.EndFreq, values.Duration,
                                      attenuationDb);
          }
          // Stored last, so a join that sees it only waits for the thread to exit. The release
          // store pairs with the acquire load in JoinEndedToneThreads.
          ended->store(true, std::memory_order_release);
        });
  } catch (const std::system_error&) {
    // If starting the thread throws, the press is dropped and the worker with its flag is
    // discarded.
    return;
  }
  // Kept until JoinEndedToneThreads sees it ended or teardown joins it.
  toneThreads_.push_back(std::move(worker));
}

void SigGen::JoinEndedToneThreads() {
  // std::erase_if removes exactly the threads it has joined; unflagged ones stay in the vector.
  std::erase_if(toneThreads_, [](ToneThread& worker) {
    if (!worker.ended->load(std::memory_order_acquire)) return false;
    worker.thread.join();
    return true;
  });
}

void SigGen::MelodyClicked(MelodyPiece piece) {
  // A bad edit is reported but does not keep a melody from playing.
  ReadEdits();
  // While Tuvik plays, the Ombrelan button does nothing and the Tuvik button, now reading "Stop",
  // reaches the stop below.
  if (tornDown_ || (melody_ && *melody_ != piece)) return;
  PlayerSession* session = CurrentSession();
  if (session == nullptr) return;
  if (melody_) {
    // Only asks the session to stop. melody_ and the caption stay until WatchMelody sees the end.
    session->StopMelody();
    return;
  }
  // On failure nothing changes, and the button keeps its caption.
  if (!session->PlayMelody(piece)) return;
  melody_ = piece;
  MelodyButton(piece)->setText(kStopCaption);
  melodyWatch_.start();
}

void SigGen::WatchMelody() {
  // Calls engine_ directly instead of CurrentSession, so polling never touches the no-output line.
  // A closed session counts as an ended melody.
  PlayerSession* session = engine_();
  if (session == nullptr || !session->MelodyPlaying()) MelodyEnded();
}

void SigGen::MelodyEnded() {
  // The timer is stopped even when no melody is recorded.
  melodyWatch_.stop();
  if (!melody_) return;
  MelodyButton(*melody_)->setText(MelodyCaption(*melody_));
  melody_.reset();
}

void SigGen::TearDown() {
  // std::exchange sets the flag and returns its old value, so a second call returns at once.
  if (std::exchange(tornDown_, true)) return;
  // Stopped first, so WatchMelody cannot run during the teardown.
  melodyWatch_.stop();
  PlayerSession* session = engine_();
  // The melody ends at its next check and then leaves music mode itself; the
  // session it runs in outlives this dialog.
  if (melody_ && session != nullptr) session->StopMelody();
  // Blocks the GUI thread until each running request returns.
  for (ToneThread& worker : toneThreads_) worker.thread.join();
  toneThreads_.clear();
  // Runs only after every tone thread has been joined.
  if (session != nullptr) session->Engine().EnableMusic(false);
}

QPushButton* SigGen::MelodyButton(MelodyPiece piece) const {
  // Any piece other than Tuvik maps to the Ombrelan button.
  return piece == MelodyPiece::Tuvik ? tuvik_ : ombrelan_;
}

QString SigGen::MelodyCaption(MelodyPiece piece) {
  return piece == MelodyPiece::Tuvik ? QStringLiteral("Tuvik") : QStringLiteral("Ombrelan");
}

}  // namespace calyra
