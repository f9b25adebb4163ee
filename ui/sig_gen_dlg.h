#pragma once

#include <QDialog>
#include <QSize>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "player/player_session.h"
#include "signals/melody.h"
#include "signals/note_table.h"
#include "ui/dialog_units.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace calyra {

// The signal generator (dialog 149, "Test signal generator..."): the 108
// notes, a sine frequency, a sweep's start and end, an attenuation and a
// duration; six buttons that play a sine burst or a sweep on the left, the
// right or both channels, and two that start a melody and read "Stop" while
// it plays.
//
// The engine: the dialog asks `engine` for the player's session at each press
// (and at initialisation and teardown), so a session made or closed while the
// dialog is open is never used stale. Without one the tone and melody buttons
// do nothing and a line of the dialog says why. A session handed out stays
// valid until the dialog's teardown (done, or the destructor) has run: the
// owner must close the dialog before it closes the engine.
//
// Threads: the dialog belongs to its thread (the window's). Each tone button
// starts a tone thread that makes one request of the session with the values
// of the press and ends; the teardown joins them. The session owns the melody
// thread; the dialog only starts and stops it and watches for its end.
class SigGen : public QDialog {
  Q_OBJECT

 public:
  using EngineSource = std::function<PlayerSession*()>;

  static constexpr QSize kSize = DialogSize(316, 179);
  static constexpr double kMinFrequencyHz = 10.0;
  static constexpr double kMaxFrequencyHz = 22050.0;
  static constexpr double kMinDurationS = 0.01;
  static constexpr double kMaxDurationS = 60.0;
  static constexpr int kMinAttenuationDb = 0;
  static constexpr int kMaxAttenuationDb = 60;
  // How often the dialog looks whether its melody has ended.
  static constexpr int kMelodyPollMs = 50;
  static constexpr int kA4Entry = note::A4;

  explicit SigGen(EngineSource engine, QWidget* parent = nullptr);
  // The teardown, when done has not run it.
  ~SigGen() override;
  SigGen(const SigGen&) = delete;
  SigGen& operator=(const SigGen&) = delete;

 public Q_SLOTS:
  // The teardown (a melody of this dialog stops at its next check, the tone
  // threads are joined, music mode is left), then the dialog closes. Later
  // presses do nothing.
  void done(int result) override;
  // The owner made or closed its engine: the no-output line follows.
  void EngineChanged();

 private:
  enum class Tone { Sine, Sweep };
  struct Values {
    double StartFreq;
    double EndFreq;
    double Duration;
    double Frequency;
    int Attenuation;
  };
  struct ToneThread {
    std::thread thread;
    std::unique_ptr<std::atomic<bool>> ended;
  };

  void BuildControls();
  void FillEdits();
  void NoteChosen(int row);
  // Reads the five edits in the template's order; at the first bad one shows
  // its message, puts the focus on it and changes no member.
  bool ReadEdits();
  void ShowMessage(const QString& text);
  // The session, or null; shows or clears the no-output line.
  PlayerSession* CurrentSession();
  void ToneClicked(Tone tone, int channelSelector);
  void MelodyClicked(MelodyPiece piece);
  void WatchMelody();
  void MelodyEnded();
  void JoinEndedToneThreads();
  void TearDown();
  QPushButton* MelodyButton(MelodyPiece piece) const;
  static QString MelodyCaption(MelodyPiece piece);

  const EngineSource engine_;
  const NoteTable Notes = MakeNoteTable();
  Values values_{.StartFreq = 65.406391, .EndFreq = 4186.009045, .Duration = 0.5, .Frequency = 440.0,
                 .Attenuation = 12};
  // The melody this dialog started, while it plays.
  std::optional<MelodyPiece> melody_;
  std::vector<ToneThread> toneThreads_;
  QTimer melodyWatch_;
  bool tornDown_ = false;

  QListWidget* notesList_ = nullptr;
  QLineEdit* startEdit_ = nullptr;
  QLineEdit* endEdit_ = nullptr;
  QLineEdit* durationEdit_ = nullptr;
  QLineEdit* frequencyEdit_ = nullptr;
  QLineEdit* attenuationEdit_ = nullptr;
  QPushButton* tuvik_ = nullptr;
  QPushButton* ombrelan_ = nullptr;
  QLabel* noOutput_ = nullptr;
};

}  // namespace calyra
