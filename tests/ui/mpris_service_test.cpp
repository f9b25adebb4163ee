// The window as an MPRIS player, driven over a private session bus the test
// starts: the properties and their change signals, the transport through the
// same paths as the buttons, positions and volume, Raise and Quit; and the
// window without a bus.

#include "ui/mpris_service.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QSlider>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_types.h"
#include "media/block.h"
#include "tests/ui/player_environment.h"
#include "tests/ui/session_bus.h"
#include "ui/calyra_dlg.h"

namespace calyra {
namespace {

const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");

// Runs events while polling `done` until it holds or kPatience runs out, and returns whether it
// held.
bool WaitFor(const std::function<bool()>& done) {
  return QTest::qWaitFor(done, static_cast<int>(ui_test::kPatience.count()));
}

// Records the player's PropertiesChanged and Seeked signals.
class SignalRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> changes;
  std::vector<qlonglong> seeks;

 public Q_SLOTS:
  // Keeps the changed map only for the player interface; root interface changes and the
  // invalidated names are dropped.
  void PropertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList&) {
    if (interfaceName == kPlayer) changes.push_back(changed);
  }
  void Seeked(qlonglong position) { seeks.push_back(position); }
};

// A map read from a reply or signal may still be a marshalled QDBusArgument, which qdbus_cast
// unpacks; anything else converts as an ordinary map.
QVariantMap AsMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  return value.toMap();
}

class MprisTest : public ui_test::PlayerEnvironmentTest {
 protected:
  void SetUp() override {
    PlayerEnvironmentTest::SetUp();
    // A dbus-daemon of its own in the test directory, so the user's session bus is neither needed
    // nor touched. An empty address means it did not start.
    bus_ = std::make_unique<ui_test::PrivateSessionBus>(dir_.Path());
    ASSERT_FALSE(bus_->Address().empty()) << "dbus-daemon did not start";
    const QString address = QString::fromStdString(bus_->Address());
    // Client and player use two separate named connections, so each call leaves one and arrives on
    // the other through the daemon.
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("mpris-client")));
    ASSERT_TRUE(client_->isConnected());
    player_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("mpris-player")));
    ASSERT_TRUE(player_->isConnected());
    const std::filesystem::path tagged = std::filesystem::path(CALYRA_SOURCE_DIR) / "tests/data/id3_tags.mp3";
    // The tagged file becomes list item 2, after one.wav and two.wav.
    std::filesystem::copy_file(tagged, dir_.File("tagged.mp3"));
    songs_ = {Song("one.wav", 8000), Song("two.wav", 12000), dir_.File("tagged.mp3")};
  }
  void TearDown() override {
    // The service goes before the window it was built on, and both go before the connections they
    // use.
    service_.reset();
    window_.reset();
    // Here, not in the connection's thread while the recorder goes away.
    if (connected_) {
      client_->disconnect(Service(), Path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                          QStringLiteral("PropertiesChanged"), &recorder_,
                          SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
      client_->disconnect(Service(), Path(), kPlayer, QStringLiteral("Seeked"), &recorder_, SLOT(Seeked(qlonglong)));
    }
    client_.reset();
    player_.reset();
    // A named connection stays registered until it is removed by name; removing them lets the next
    // test connect afresh under the same names.
    QDBusConnection::disconnectFromBus(QStringLiteral("mpris-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("mpris-player"));
    // The daemon stops last, once nothing is connected to it.
    bus_.reset();
    PlayerEnvironmentTest::TearDown();
  }

  void Open() {
    window_ = std::make_unique<CCalyraDlg>(dir_.Path(), songs_, RenderSetup());
    window_->show();
    // The engine must exist before the service and the Controller and Engine helpers use it.
    ASSERT_TRUE(WaitFor([&] { return window_->Logic().EngineCreations() == 1; }));
    service_ = std::make_unique<MprisService>(*window_, *player_);
    ASSERT_TRUE(service_->Registered());
    // Set before the connects, so TearDown disconnects even if an ASSERT below ends Open early.
    connected_ = true;
    ASSERT_TRUE(client_->connect(Service(), Path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"), &recorder_,
                                 SLOT(PropertiesChanged(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(client_->connect(Service(), Path(), kPlayer, QStringLiteral("Seeked"), &recorder_, SLOT(Seeked(qlonglong))));
  }

  static QString Service() { return QString::fromLatin1(MprisService::kServiceName); }
  static QString Path() { return QString::fromLatin1(MprisService::kObjectPath); }

  // A call through the bus, answered while the window's events run.
  QDBusMessage Call(const QString& interfaceName, const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(MprisService::kServiceName),
                                                          QString::fromLatin1(MprisService::kObjectPath),
                                                          interfaceName, method);
    message.setArguments(args);
    // Waiting through WaitFor keeps this thread's events running while the reply is pending, so
    // the window can handle the request.
    QDBusPendingCall pending = client_->asyncCall(message);
    EXPECT_TRUE(WaitFor([&] { return pending.isFinished(); })) << method.toStdString();
    // A failed call is reported but still returns its reply; an error carries no arguments, which
    // Get turns into an empty QVariant.
    EXPECT_FALSE(pending.isError()) << method.toStdString() << ": " << pending.error().message().toStdString();
    return pending.reply();
  }
  QVariant Get(const QString& interfaceName, const QString& name) {
    const QDBusMessage reply =
        Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interfaceName, name});
    if (reply.arguments().isEmpty()) return {};
    // Properties.Get answers with one variant; unwrapping the QDBusVariant reaches the value.
    return reply.arguments().front().value<QDBusVariant>().variant();
  }
  void Set(const QString& name, const QVariant& value) {
    Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
         {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
  }
  QString Status() { return Get(kPlayer, QStringLiteral("PlaybackStatus")).toString(); }
  QVariantMap Metadata() { return AsMap(Get(kPlayer, QStringLiteral("Metadata"))); }
  static QString TrackId(const QVariantMap& metadata) {
    // The track id is an object path, e.g. /org/calyra/track/2 for list item 2.
    return metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
  }
  // The last change of `name` the player signalled.
  QVariant LastChange(const QString& name) const {
    // Searches newest first, so a property signalled more than once gives its latest value;
    // returns an empty QVariant if it was never signalled.
    for (auto change = recorder_.changes.rbegin(); change != recorder_.changes.rend(); ++change) {
      if (change->contains(name)) return change->value(name);
    }
    return {};
  }

  // Session() is dereferenced, so these helpers are used only after Open has seen the engine
  // created.
  PlayerController& Controller() { return window_->Logic().Session()->Controller(); }
  PlayerEngine& Engine() { return window_->Logic().Session()->Engine(); }
  int CurrentItem() {
    const int current = Controller().Current();
    // Current() gives a slot, negative for none; SlotSong maps a slot to its list item.
    return current < 0 ? -1 : Controller().SlotSong(current);
  }
  SlotState CurrentState() { return static_cast<SlotState>(Engine().GetState(Controller().Current())); }
  bool Playing(int item) { return CurrentItem() == item && CurrentState() == SlotState::Playing; }

  std::unique_ptr<ui_test::PrivateSessionBus> bus_;
  std::unique_ptr<QDBusConnection> client_;
  std::unique_ptr<QDBusConnection> player_;
  std::vector<std::string> songs_;
  std::unique_ptr<CCalyraDlg> window_;
  std::unique_ptr<MprisService> service_;
  SignalRecorder recorder_;
  bool connected_ = false;
};

TEST_F(MprisTest, TheRootInterfaceDescribesThePlayerAndQuitClosesTheWindow) {
  Open();
  EXPECT_EQ(Get(kRoot, QStringLiteral("Identity")).toString(), QStringLiteral("Calyra"));
  EXPECT_EQ(Get(kRoot, QStringLiteral("DesktopEntry")).toString(), QStringLiteral("calyra"));
  EXPECT_TRUE(Get(kRoot, QStringLiteral("CanQuit")).toBool());
  EXPECT_EQ(Get(kRoot, QStringLiteral("SupportedMimeTypes")).toStringList(),
            (QStringList{QStringLiteral("audio/x-wav"), QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-mpegurl")}));
  EXPECT_TRUE(Get(kPlayer, QStringLiteral("CanGoNext")).toBool());
  EXPECT_EQ(Status(), QStringLiteral("Stopped"));

  // Hidden first, so Raise has something to show.
  window_->hide();
  Call(kRoot, QStringLiteral("Raise"));
  EXPECT_TRUE(window_->isVisible());
  Call(kRoot, QStringLiteral("Quit"));
  EXPECT_TRUE(WaitFor([&] { return !window_->isVisible(); })) << "Quit closes the window as Exit does";
}

TEST_F(MprisTest, MetadataNamesTheSongByItsTagsOrItsFileName) {
  Open();
  // Item 2 is the tagged mp3; the metadata follows the selection even before anything plays.
  window_->Logic().SelectionChanged(2);
  const QVariantMap tagged = Metadata();
  EXPECT_EQ(tagged.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Calyra"));
  EXPECT_EQ(tagged.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Fixture")});
  EXPECT_EQ(TrackId(tagged), QStringLiteral("/org/calyra/track/2"));
  EXPECT_TRUE(tagged.value(QStringLiteral("xesam:url")).toString().endsWith(QStringLiteral("/tagged.mp3")));
  EXPECT_FALSE(tagged.contains(QStringLiteral("mpris:length"))) << "nothing plays: no length yet";

  window_->Logic().SelectionChanged(0);
  Call(kPlayer, QStringLiteral("Play"));
  ASSERT_TRUE(WaitFor([&] { return Playing(0); }));
  // The WAV file has no tags, so its title is the file name and no artist is given; only now,
  // while it plays, does a length appear, in microseconds.
  const QVariantMap playing = Metadata();
  EXPECT_EQ(playing.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("one.wav"));
  EXPECT_FALSE(playing.contains(QStringLiteral("xesam:artist")));
  EXPECT_EQ(TrackId(playing), QStringLiteral("/org/calyra/track/0"));
  const qlonglong length = playing.value(QStringLiteral("mpris:length")).toLongLong();
  EXPECT_NEAR(static_cast<double>(length), ui_test::kSongSeconds * 1e6, 0.5e6) << "a 30 s song";
}

TEST_F(MprisTest, PlayPauseTogglesLikeThePlayButtonAndEveryChangeIsSignalled) {
  Open();
  // The status answers at once, while the change signal arrives on its own and is waited for
  // separately.
  Call(kPlayer, QStringLiteral("PlayPause"));
  ASSERT_TRUE(WaitFor([&] { return Playing(0) && Status() == QStringLiteral("Playing"); }));
  EXPECT_TRUE(WaitFor([&] { return LastChange(QStringLiteral("PlaybackStatus")) == QStringLiteral("Playing"); }));

  Call(kPlayer, QStringLiteral("PlayPause"));
  ASSERT_TRUE(WaitFor([&] { return CurrentState() == SlotState::Paused && Status() == QStringLiteral("Paused"); }));
  EXPECT_TRUE(WaitFor([&] { return LastChange(QStringLiteral("PlaybackStatus")) == QStringLiteral("Paused"); }));

  Call(kPlayer, QStringLiteral("Pause"));
  EXPECT_EQ(Status(), QStringLiteral("Paused")) << "Pause leaves a paused song paused";
  // The engine refuses a resume while the pause fade still plays, as it does
  // the button's; once it has ended Play resumes, and a Play more changes nothing.
  ASSERT_TRUE(WaitFor([&] {
    Call(kPlayer, QStringLiteral("Play"));
    return Playing(0);
  }));
  Call(kPlayer, QStringLiteral("Play"));
  EXPECT_TRUE(Playing(0)) << "Play leaves a playing song playing";

  Call(kPlayer, QStringLiteral("Stop"));
  ASSERT_TRUE(WaitFor([&] { return Status() == QStringLiteral("Stopped"); }));
  EXPECT_EQ(CurrentState(), SlotState::Ready) << "Stop rewinds, as the Stop button does";
  EXPECT_TRUE(WaitFor([&] { return LastChange(QStringLiteral("PlaybackStatus")) == QStringLiteral("Stopped"); }));
}

TEST_F(MprisTest, NextAndPreviousMoveThroughTheListAndTheMetadataFollows) {
  Open();
  Call(kPlayer, QStringLiteral("Play"));
  ASSERT_TRUE(WaitFor([&] { return Playing(0); }));
  Call(kPlayer, QStringLiteral("Next"));
  ASSERT_TRUE(WaitFor([&] { return Playing(1); })) << "Next hands over to the item below";
  // The Metadata change signal carries the new track id once Next has handed over.
  EXPECT_TRUE(WaitFor([&] { return TrackId(AsMap(LastChange(QStringLiteral("Metadata")))) == QStringLiteral("/org/calyra/track/1"); }))
      << "the new song's metadata is signalled";
  EXPECT_EQ(Metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("two.wav"));

  // Positions are counted in blocks; the song runs at least 4 blocks before Previous is sent.
  ASSERT_TRUE(WaitFor([&] { return Engine().GetPosition(Controller().Current()) >= 4; }));
  Call(kPlayer, QStringLiteral("Previous"));
  EXPECT_TRUE(WaitFor([&] { return Playing(0); })) << "Previous plays the item above, not the same song again";
}

TEST_F(MprisTest, PositionsAndVolumeMoveTheSliders) {
  Open();
  Call(kPlayer, QStringLiteral("Play"));
  ASSERT_TRUE(WaitFor([&] { return Playing(0); }));
  const QString track = TrackId(Metadata());

  // 10,000,000 µs is 10 s, sent with the playing track's id. tenSeconds is that position in
  // blocks: 10,000 ms over kMsPerBlock, rounded.
  Call(kPlayer, QStringLiteral("SetPosition"),
       {QVariant::fromValue(QDBusObjectPath(track)), QVariant::fromValue(qlonglong{10'000'000})});
  const int tenSeconds = static_cast<int>(10'000.0 / kMsPerBlock + 0.5);
  EXPECT_TRUE(WaitFor([&] { return Engine().GetPosition(Controller().Current()) >= tenSeconds; }));
  ASSERT_TRUE(WaitFor([&] { return !recorder_.seeks.empty(); }));
  // Seeked reports microseconds, and the position may differ from 10 s by up to one block.
  EXPECT_NEAR(static_cast<double>(recorder_.seeks.back()), 10e6, kMsPerBlock * 1000);
  auto* position = window_->findChild<QAbstractSlider*>(QStringLiteral("1009"));
  ASSERT_NE(position, nullptr);
  // The position slider counts blocks too.
  EXPECT_GE(position->value(), tenSeconds) << "the position slider shows it";

  const std::size_t seeks = recorder_.seeks.size();
  Call(kPlayer, QStringLiteral("SetPosition"),
       {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/calyra/track/1"))), QVariant::fromValue(qlonglong{0})});
  Call(kPlayer, QStringLiteral("SetPosition"),
       {QVariant::fromValue(QDBusObjectPath(track)), QVariant::fromValue(qlonglong{3'600'000'000})});
  EXPECT_EQ(recorder_.seeks.size(), seeks) << "another track's or a position past the end is ignored";

  // Seek moves relative to the current position, in microseconds, and must emit one Seeked signal.
  Call(kPlayer, QStringLiteral("Seek"), {QVariant::fromValue(qlonglong{-5'000'000})});
  ASSERT_TRUE(WaitFor([&] { return recorder_.seeks.size() == seeks + 1; }));
  EXPECT_NEAR(static_cast<double>(recorder_.seeks.back()), 5e6, 3e5) << "5 s back from about 10 s";
  Call(kPlayer, QStringLiteral("Seek"), {QVariant::fromValue(qlonglong{60'000'000})});
  EXPECT_TRUE(WaitFor([&] { return Playing(1); })) << "a seek past the end is Next";

  auto* volume = window_->findChild<QSlider*>(QStringLiteral("1014"));
  ASSERT_NE(volume, nullptr);
  // Volume spreads the slider's steps 0 to 8 over 0.0 to 1.0 in eighths: 0.5 * 8 gives step 4, and
  // step 2 reads back as 2 / 8 = 0.25.
  EXPECT_DOUBLE_EQ(Get(kPlayer, QStringLiteral("Volume")).toDouble(), 1.0);
  Set(QStringLiteral("Volume"), 0.5);
  EXPECT_EQ(volume->value(), 4) << "half way is the fifth of the nine steps";
  EXPECT_EQ(window_->Logic().Volume(), 4);
  EXPECT_TRUE(WaitFor([&] { return LastChange(QStringLiteral("Volume")).toDouble() == 0.5; }));
  Set(QStringLiteral("Volume"), 3.0);
  EXPECT_EQ(volume->value(), 8) << "clamped to the top step";
  // Moving the slider directly must reach the property and its change signal too.
  volume->setValue(2);
  EXPECT_DOUBLE_EQ(Get(kPlayer, QStringLiteral("Volume")).toDouble(), 0.25);
  EXPECT_TRUE(WaitFor([&] { return LastChange(QStringLiteral("Volume")).toDouble() == 0.25; }))
      << "a move of the slider is signalled";
}

TEST_F(MprisTest, WithoutABusOrWithTheNameTakenTheWindowWorksAsBefore) {
  Open();
  // A second player on the same bus finds the name taken.
  CCalyraDlg other(dir_.Path(), {}, RenderSetup());
  const QString address = QString::fromStdString(bus_->Address());
  // Its own connection, so the second service asks the daemon for the name the first one already
  // holds.
  QDBusConnection secondConnection = QDBusConnection::connectToBus(address, QStringLiteral("mpris-second"));
  {
    // Scoped so this service is gone before its connection is removed below.
    const MprisService second(other, secondConnection);
    EXPECT_FALSE(second.Registered());
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("mpris-second"));
  EXPECT_EQ(Status(), QStringLiteral("Stopped")) << "the first player still answers";
  // Ends the second dialog with result 0.
  other.done(0);

  // Drops the first service and its name; TearDown's reset then has nothing left to do.
  service_.reset();
  // A socket path in the test directory on which no daemon was started, so this connection does
  // not connect.
  const QDBusConnection none = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=") + QString::fromStdString(dir_.File("no_bus")), QStringLiteral("mpris-none"));
  {
    const MprisService unconnected(*window_, none);
    EXPECT_FALSE(unconnected.Registered());
    // Playback goes through the window's own logic, not the bus.
    window_->Logic().PlayPause();
    EXPECT_TRUE(WaitFor([&] { return Playing(0); })) << "the window plays as before";
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("mpris-none"));
}

}  // namespace
}  // namespace calyra

#include "mpris_service_test.moc"
