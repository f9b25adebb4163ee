/*
 * Starts the GUI player. --help or --version is answered first; otherwise the process either
 * becomes the one listening instance or hands its command line to the running one and ends. The
 * listening instance builds the window, and remote messages go through RemoteInbox to the window's
 * logic once the first engine exists. Two environment variables turn a run into a screenshot run
 * that saves a PNG and closes the window. SIGINT and SIGTERM close the window, and D-Bus media
 * controls reach it. The channel is dropped before the window goes.
 */
#include "ui/calyra_app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QDBusConnection>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/instance_channel.h"
#include "settings/app_settings.h"
#include "ui/calyra_dlg.h"
#include "ui/mpris_service.h"
#include "ui/options_dlg.h"
#include "ui/remote_inbox.h"

namespace calyra {
namespace {

// Long enough for the meters to rise and the position to move.
constexpr int kScreenshotDelayMs = 1500;

// SIGINT and SIGTERM close the window through a pipe that the window's
// thread watches; the previous handlers come back at the end.
class CloseOnSignals {
 public:
  // If the pipe cannot be made, nothing is installed and the destructor does nothing, since it
  // checks notifier_.
  explicit CloseOnSignals(QWidget& window) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    writeEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [this, &window] {
      char bytes[16];
      // The read end is non-blocking, so this drains every byte and then stops. Several signals
      // close the window at most once per wake-up.
      while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
      }
      window.close();
    });
    // No SA_RESTART is set and no other signal is blocked while the handler runs.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  // The handlers are restored first so no new signal writes into the pipe. writeEnd is set to -1
  // before the descriptors close, so a late write fails instead of reaching a reused descriptor.
  ~CloseOnSignals() {
    if (!notifier_) return;
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    notifier_.reset();
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  CloseOnSignals(const CloseOnSignals&) = delete;
  CloseOnSignals& operator=(const CloseOnSignals&) = delete;

 private:
  // The handler only calls write(), which may be called from a signal handler. Its result is
  // ignored because a full pipe already holds a pending wake-up.
  static void OnSignal(int) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
  }

  // It is static because the handler gets no object. It is a volatile sig_atomic_t so the handler
  // reads it whole, which allows one instance per process.
  static inline volatile sig_atomic_t writeEnd = -1;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// Long enough for a dialog to have painted itself.
constexpr int kDialogScreenshotDelayMs = 300;

// This first tries the screen's copy of the window, then the widget rendering itself. A failed
// save is only reported on stderr.
void SavePicture(QWidget& widget, const QString& path) {
  QPixmap shot;
  if (QScreen* screen = widget.screen()) shot = screen->grabWindow(widget.winId());
  if (shot.isNull()) shot = widget.grab();
  if (!shot.save(path, "PNG")) std::fprintf(stderr, "calyra: cannot write %s\n", qPrintable(path));
}

void TakeScreenshotWhenPlaying(CCalyraDlg& window, const QString& path) {
  // Only the first time the signal carries true is counted. After kScreenshotDelayMs the window is
  // saved and closed.
  QObject::connect(&window, &CCalyraDlg::playLookChanged, &window, [&window, path, taken = false](bool pause) mutable {
    if (!pause || std::exchange(taken, true)) return;
    QTimer::singleShot(kScreenshotDelayMs, &window, [&window, path] {
      SavePicture(window, path);
      window.close();
    });
  });
}

// Once the first engine exists, presses the button that opens dialog
// `dialogId` (149 the signal generator, 150 Options), grabs the dialog once it
// shows what it lists, cancels it and closes the window.
class DialogScreenshot : public QObject {
 public:
  DialogScreenshot(CCalyraDlg& window, const QString& dialogId, QString path)
      : window_(window), dialogId_(dialogId), path_(std::move(path)) {
    // Any id other than "149" presses control 1016.
    const QString button = dialogId == QStringLiteral("149") ? QStringLiteral("1015") : QStringLiteral("1016");
    // An application-wide filter sees the Show event of every dialog, including ones created after
    // this point.
    QApplication::instance()->installEventFilter(this);
    connect(&window, &CCalyraDlg::engineCreationEnded, this, [this, button] {
      // The engine may finish more than once, but the button is pressed only on the first time.
      // The press is queued so it runs after this slot returns.
      if (std::exchange(pressed_, true)) return;
      if (QObject* control = window_.findChild<QObject*>(button)) {
        QMetaObject::invokeMethod(control, "clicked", Qt::QueuedConnection);
      }
    });
  }
  ~DialogScreenshot() override { QApplication::instance()->removeEventFilter(this); }
  DialogScreenshot(const DialogScreenshot&) = delete;
  DialogScreenshot& operator=(const DialogScreenshot&) = delete;

  // This always returns false so the Show goes on as usual. taken_ makes only the first matching
  // dialog count.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || dialog->objectName() != dialogId_ || event->type() != QEvent::Show ||
        std::exchange(taken_, true)) {
      return false;
    }
    const auto take = [this, dialog] {
      QTimer::singleShot(kDialogScreenshotDelayMs, dialog, [this, dialog] {
        SavePicture(*dialog, path_);
        dialog->reject();
        // The window's close is queued so it runs after the dialog's reject has been handled.
        QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
      });
    };
    auto* options = qobject_cast<Options*>(dialog);
    // An Options dialog that has not filled its lists yet is grabbed only after it emits filled.
    if (options != nullptr && !options->Filled()) {
      connect(options, &Options::filled, options, take);
    } else {
      take();
    }
    return false;
  }

 private:
  CCalyraDlg& window_;
  const QString dialogId_;
  const QString path_;
  bool pressed_ = false;
  bool taken_ = false;
};

// Dark, like the window's artwork, for the dialogs and menus it opens.
QPalette DarkPalette() {
  QPalette palette;
  const QColor window(0x1b, 0x1d, 0x22);
  const QColor text(0xdc, 0xe1, 0xe8);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, QColor(0x0b, 0x0c, 0x0f));
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(0x25, 0x29, 0x32));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, QColor(0x25, 0x29, 0x32));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, QColor(0x00, 0x88, 0xff));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6b, 0x72, 0x7d));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6b, 0x72, 0x7d));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6b, 0x72, 0x7d));
  return palette;
}

constexpr std::string_view kHelpText =
    "Usage: calyra [FILE | COMMAND]...\n"
    "Plays WAV and MP3 files and .m3u play lists in a window. One player runs per\n"
    "user: a second calyra hands its command line to the first and ends.\n"
    "\n"
    "  FILE        a .wav, .mp3 or .m3u file: the first player appends it to its\n"
    "              list; given to a running player, it replaces the list and plays\n"
    "  /A FILE     a running player appends FILE to its list\n"
    "  /P          Play/Pause     /S  Next     /R  Restart\n"
    "  /+  /-      volume up or down one step\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "The desktop's player controls and media keys reach it over D-Bus (MPRIS);\n"
    "files and folders dropped onto the window join the list.\n";

}  // namespace

// Only the first argument is checked. The result is 0 when the text was written and flushed, 1
// when not, and nothing for any other first argument.
std::optional<int> InfoOption(std::span<const std::string> args, std::FILE* out) {
  if (args.empty()) return std::nullopt;
  std::string text;
  if (args.front() == "--help" || args.front() == "-h") {
    text = kHelpText;
  } else if (args.front() == "--version") {
    text = "calyra " + std::string(kVersionText) + "\n";
  } else {
    return std::nullopt;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
  return written ? 0 : 1;
}

std::vector<std::string> CommandLinePaths(std::span<const std::string> args, const std::string& directory) {
  std::vector<std::string> paths;
  for (const std::string& arg : args) {
    // Arguments starting with '/' pass unchanged, which covers both absolute paths and commands
    // such as /P. So do empty and quoted ones. The rest are joined to the directory, so "a.wav" in
    // "/d" gives "/d/a.wav".
    if (arg.empty() || arg.front() == '/' || arg.front() == '"') {
      paths.push_back(arg);
    } else {
      paths.push_back((std::filesystem::path(directory) / arg).string());
    }
  }
  return paths;
}

// The paths are joined with single spaces: {"/P", "a.wav"} in "/d" gives "/P /d/a.wav".
std::string CommandLineText(std::span<const std::string> args, const std::string& directory) {
  std::string text;
  for (const std::string& path : CommandLinePaths(args, directory)) {
    if (!text.empty()) text += ' ';
    text += path;
  }
  return text;
}

int RunCalyra(int argc, char** argv) {
  // argv[0] is skipped, and min keeps argc 0 from reading past argv.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (const std::optional<int> status = InfoOption(args, stdout)) return *status;
  std::error_code failure;
  const std::string directory = std::filesystem::current_path(failure).string();
  if (failure) {
    std::fprintf(stderr, "calyra: cannot read the current directory: %s\n", failure.message().c_str());
    return 2;
  }
  WriteVersionValue();

  RemoteInbox inbox;
  std::unique_ptr<InstanceChannel> channel;
  std::string error;
  // A failed Listen with no error means another instance is listening. The command line goes to
  // it, and with no arguments nothing is sent and the exit is 0. Any other failure leaves this
  // process running alone.
  if (const std::optional<std::string> instanceDirectory = InstanceDirectory(error)) {
    channel = InstanceChannel::Listen(
        *instanceDirectory, [&inbox](std::string text) { inbox.Post(std::move(text)); }, error);
    if (!channel && error.empty()) {
      const std::string text = CommandLineText(args, directory);
      if (text.empty() || InstanceChannel::Send(*instanceDirectory, text, error)) return 0;
      std::fprintf(stderr, "calyra: %s\n", error.c_str());
      return 1;
    }
  }
  if (!channel) std::fprintf(stderr, "calyra: running without the single-instance channel: %s\n", error.c_str());

  // QApplication keeps a reference to the count, so it gets a copy that outlives it.
  int qtArgc = argc;
  QApplication app(qtArgc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setPalette(DarkPalette());
  {
    CCalyraDlg window(directory, CommandLinePaths(args, directory));
    // Remote messages go to the window's logic only once the engine exists.
    QObject::connect(&window, &CCalyraDlg::engineCreationEnded, &window, [&inbox, &window] {
      inbox.Attach(&window, [&window](const std::string& text) { window.Logic().RemoteMessage(text); });
    });
    std::unique_ptr<DialogScreenshot> dialogScreenshot;
    // CALYRA_SCREENSHOT alone grabs the playing window. Together with CALYRA_SCREENSHOT_DIALOG, it
    // grabs that dialog instead.
    if (const QByteArray path = qgetenv("CALYRA_SCREENSHOT"); !path.isEmpty()) {
      const QByteArray dialog = qgetenv("CALYRA_SCREENSHOT_DIALOG");
      if (dialog.isEmpty()) {
        TakeScreenshotWhenPlaying(window, QString::fromLocal8Bit(path));
      } else {
        dialogScreenshot = std::make_unique<DialogScreenshot>(window, QString::fromLatin1(dialog),
                                                              QString::fromLocal8Bit(path));
      }
    }
    // These are declared after the window, so they are destroyed first: the signal handlers and
    // the D-Bus service go before the window does.
    const CloseOnSignals closeOnSignals(window);
    const MprisService mpris(window, QDBusConnection::sessionBus());
    // exec() returns once the window closes, whether from the user, a signal or a screenshot.
    window.exec();
    // No message may reach the window once it goes.
    channel.reset();
  }
  return 0;
}

}  // namespace calyra
