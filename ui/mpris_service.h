#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace calyra {

class CCalyraDlg;

// The window as an MPRIS 2 media player on a D-Bus connection, under
// kServiceName at /org/mpris/MediaPlayer2: the desktop's player controls and
// media keys reach it this way. Every action is the one of the control it
// matches (Play/Pause, Stop, Next, Prev, the position and volume sliders,
// Exit), so the player does exactly what a click does. Without a bus, or when
// the name is taken, it stays unregistered and the window works as before.
//
// Properties follow the window: whenever it shows a change (Play look,
// selection, list, volume, position range, a new engine) the properties that
// now differ are sent in one PropertiesChanged signal per interface.
//
// Threads: the window's thread only; the connection delivers its calls there.
class MprisService : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.calyra";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

  MprisService(CCalyraDlg& window, QDBusConnection bus);
  ~MprisService() override;
  MprisService(const MprisService&) = delete;
  MprisService& operator=(const MprisService&) = delete;

  bool Registered() const { return registered_; }

  // org.mpris.MediaPlayer2
  void Raise();
  void Quit();

  // org.mpris.MediaPlayer2.Player
  void PlayPause();
  void Play();
  void Pause();
  void Stop();
  void Next();
  void Previous();
  void Seek(qlonglong offsetUs);
  void SetPosition(const QString& trackId, qlonglong positionUs);
  void OpenUri(const QString& uri);
  QString PlaybackStatus() const;
  // xesam:title (the ID3 title, else the file name), xesam:artist (when tagged),
  // xesam:url, mpris:length and mpris:trackid of the current song, else of the
  // selected item; empty when neither exists.
  QVariantMap Metadata() const;
  double Volume() const;
  // 0..1 onto the volume slider's steps, to the nearest.
  void SetVolume(double volume);
  qlonglong Position() const;

 Q_SIGNALS:
  void Seeked(qlonglong positionUs);

 private:
  // The list item the properties describe, -1 for none.
  int ShownItem() const;
  QString TrackId(int item) const;
  // The current song's blocks, 0 for none.
  int CurrentLength() const;
  void MoveTo(qlonglong positionUs);
  void Refresh();
  void SendChanges(const QString& interfaceName, const QVariantMap& changed);

  CCalyraDlg& window_;
  QDBusConnection bus_;
  bool registered_ = false;
  QString sentStatus_;
  QVariantMap sentMetadata_;
  double sentVolume_ = -1;
  // The file whose tags were read last, and what they gave.
  mutable QString taggedPath_;
  mutable QString taggedTitle_;
  mutable QStringList taggedArtists_;
};

}  // namespace calyra
