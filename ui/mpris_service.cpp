/*
 * Implements the MPRIS player on top of the window: each command becomes the same window-logic
 * call a button or slider makes, and each property read is computed afresh from the player session
 * and the list. Positions and lengths are kept in blocks and converted to microseconds. Refresh
 * runs on each shown-state change, compares status, metadata and volume with what was last sent,
 * and emits one PropertiesChanged holding only the values that differ.
 */
#include "ui/mpris_service.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/engine_types.h"
#include "media/block.h"
#include "media/song_tags.h"
#include "ui/calyra_dlg.h"
#include "ui/mpris_adaptors.h"

namespace calyra {
namespace {

constexpr double kUsPerBlock = kMsPerBlock * 1000.0;
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Rounds the product to the nearest microsecond rather than truncating it.
qlonglong BlocksToUs(int blocks) { return std::llround(blocks * kUsPerBlock); }

}  // namespace

MprisService::MprisService(CCalyraDlg& window, QDBusConnection bus) : window_(window), bus_(std::move(bus)) {
  // The adaptors are made before registerObject so ExportAdaptors finds them; as children of this
  // object they live and die with it even when registration fails.
  new MprisRootAdaptor(*this);
  new MprisPlayerAdaptor(*this);
  if (!bus_.isConnected()) return;
  if (!bus_.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)) return;
  // When the name is taken the object is unregistered again, so nothing stays half-exported.
  if (!bus_.registerService(QString::fromLatin1(kServiceName))) {
    std::fprintf(stderr, "calyra: the media player controls are off: %s is taken\n", kServiceName);
    bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    return;
  }
  registered_ = true;
  // Seeds the last-sent values so that the first Refresh reports only real changes.
  sentStatus_ = PlaybackStatus();
  sentMetadata_ = Metadata();
  sentVolume_ = Volume();
  // Connected only once registered, so an unregistered service never sends signals to the bus.
  connect(&window_, &CCalyraDlg::shownStateChanged, this, &MprisService::Refresh);
}

MprisService::~MprisService() {
  if (!registered_) return;
  bus_.unregisterService(QString::fromLatin1(kServiceName));
  bus_.unregisterObject(QString::fromLatin1(kObjectPath));
}

void MprisService::Raise() {
  window_.show();
  window_.raise();
  window_.activateWindow();
}

// As the Exit button: the window closes once this call has returned.
void MprisService::Quit() { QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection); }

void MprisService::PlayPause() { window_.Logic().PlayPause(); }

void MprisService::Play() {
  // Play and Pause both map onto the one toggle and act only when the status shows the toggle
  // would move the right way.
  if (PlaybackStatus() != QStringLiteral("Playing")) window_.Logic().PlayPause();
}

void MprisService::Pause() {
  if (PlaybackStatus() == QStringLiteral("Playing")) window_.Logic().PlayPause();
}

void MprisService::Stop() { window_.Logic().Stop(); }

void MprisService::Next() { window_.Logic().Next(); }

// A double click on Prev, which the button delivers after its single click:
// the item above plays, where a single click would only restart the song.
void MprisService::Previous() {
  window_.Logic().Prev();
  window_.Logic().PrevDouble();
}

void MprisService::Seek(qlonglong offsetUs) {
  PlayerSession* session = window_.Logic().Session();
  if (session == nullptr || session->Controller().Current() < 0) return;
  // Negative targets clamp to the start; a target past the song's end skips to the next item
  // instead.
  const qlonglong target = std::max<qlonglong>(0, Position() + offsetUs);
  if (target > BlocksToUs(CurrentLength())) {
    Next();
    return;
  }
  MoveTo(target);
}

void MprisService::SetPosition(const QString& trackId, qlonglong positionUs) {
  PlayerSession* session = window_.Logic().Session();
  if (session == nullptr || session->Controller().Current() < 0) return;
  // Calls for a track other than the one shown are ignored, as are negative positions and
  // positions past the end.
  if (trackId != TrackId(ShownItem()) || positionUs < 0) return;
  if (positionUs > BlocksToUs(CurrentLength())) return;
  MoveTo(positionUs);
}

void MprisService::MoveTo(qlonglong positionUs) {
  // Microseconds back to blocks, to the nearest; Seeked then carries the position the controller
  // reports after the move, not the requested value.
  window_.MovePosition(static_cast<int>(std::llround(static_cast<double>(positionUs) / kUsPerBlock)));
  Q_EMIT Seeked(Position());
}

void MprisService::OpenUri(const QString& uri) {
  const QUrl url(uri);
  if (!url.isLocalFile()) return;
  // The local path is encoded with the file-name encoding, matching the decodeName applied to list
  // paths in Metadata.
  window_.Logic().AddDropped({QFile::encodeName(url.toLocalFile()).toStdString()});
}

QString MprisService::PlaybackStatus() const {
  PlayerSession* session = window_.Logic().Session();
  if (session == nullptr) return QStringLiteral("Stopped");
  const PlayerController& controller = session->Controller();
  // The Pause look is shown while playing, so it means Playing; Paused needs the current slot's
  // engine state to be Paused, and everything else is Stopped.
  if (controller.Look() == PlayLook::Pause) return QStringLiteral("Playing");
  const int current = controller.Current();
  if (current >= 0 && static_cast<SlotState>(session->Engine().GetState(current)) == SlotState::Paused) {
    return QStringLiteral("Paused");
  }
  return QStringLiteral("Stopped");
}

int MprisService::ShownItem() const {
  PlayerWindowLogic& logic = window_.Logic();
  if (PlayerSession* session = logic.Session()) {
    const int current = session->Controller().Current();
    // A current song wins over the selection; a selection at or past Count gives -1.
    if (current >= 0) return session->Controller().SlotSong(current);
  }
  const int selection = logic.List().Selection();
  return selection < logic.List().Count() ? selection : -1;
}

QString MprisService::TrackId(int item) const {
  // Example: item 4 gives /org/calyra/track/4, and -1 gives the NoTrack path.
  return item < 0 ? QString::fromLatin1(kNoTrack) : QStringLiteral("/org/calyra/track/%1").arg(item);
}

QVariantMap MprisService::Metadata() const {
  const int item = ShownItem();
  const std::optional<std::string> path = item < 0 ? std::nullopt : window_.Logic().List().PathOf(item);
  if (!path) return {};
  const QString file = QFile::decodeName(QByteArray::fromStdString(*path));
  // Tags are read again only when the file changes and are cached in the mutable tagged fields;
  // files other than mp3 get no tags, so the file name stands in as the title.
  if (file != taggedPath_) {
    taggedPath_ = file;
    taggedTitle_.clear();
    taggedArtists_.clear();
    if (file.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive)) {
      const SongTags tags = ReadSongTags(*path);
      taggedTitle_ = QString::fromStdString(tags.title);
      if (!tags.artist.empty()) taggedArtists_ = QStringList{QString::fromStdString(tags.artist)};
    }
  }
  QVariantMap metadata;
  metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(TrackId(item))));
  metadata.insert(QStringLiteral("xesam:title"), taggedTitle_.isEmpty() ? QFileInfo(file).fileName() : taggedTitle_);
  if (!taggedArtists_.isEmpty()) metadata.insert(QStringLiteral("xesam:artist"), taggedArtists_);
  metadata.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(file).toString());
  // The length is left out when there is no current song or its end block is not positive.
  if (const int length = CurrentLength(); length > 0) metadata.insert(QStringLiteral("mpris:length"), BlocksToUs(length));
  return metadata;
}

int MprisService::CurrentLength() const {
  PlayerSession* session = window_.Logic().Session();
  if (session == nullptr) return 0;
  const int current = session->Controller().Current();
  return current < 0 ? 0 : std::max(0, session->Engine().GetEndBlock(current));
}

double MprisService::Volume() const { return static_cast<double>(window_.Logic().Volume()) / kMaxVolume; }

void MprisService::SetVolume(double volume) {
  if (std::isnan(volume)) return;
  // NaN is dropped above; other values are clamped to 0..1 before scaling, so 1.7 gives the full
  // kMaxVolume.
  window_.MoveVolume(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * kMaxVolume)));
}

qlonglong MprisService::Position() const {
  PlayerSession* session = window_.Logic().Session();
  if (session == nullptr || session->Controller().Current() < 0) return 0;
  return BlocksToUs(session->Controller().Position());
}

void MprisService::Refresh() {
  QVariantMap changed;
  if (QString status = PlaybackStatus(); status != sentStatus_) {
    sentStatus_ = status;
    changed.insert(QStringLiteral("PlaybackStatus"), status);
  }
  if (QVariantMap metadata = Metadata(); metadata != sentMetadata_) {
    sentMetadata_ = metadata;
    changed.insert(QStringLiteral("Metadata"), metadata);
  }
  if (const double volume = Volume(); volume != sentVolume_) {
    sentVolume_ = volume;
    changed.insert(QStringLiteral("Volume"), volume);
  }
  // Nothing is sent when all three values match what was last sent.
  if (!changed.isEmpty()) SendChanges(kPlayerInterface, changed);
}

void MprisService::SendChanges(const QString& interfaceName, const QVariantMap& changed) {
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  // The empty list is the invalidated-properties argument: every changed value is sent in full.
  signal << interfaceName << changed << QStringList();
  bus_.send(signal);
}

}  // namespace calyra
