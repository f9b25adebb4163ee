/*
 * Exposes an MprisService over Qt D-Bus. The root adaptor answers the fixed identity properties
 * and forwards Raise and Quit. The player adaptor reads status, metadata, volume and position from
 * the service and forwards every transport call. Both are made as children of the service, so they
 * are destroyed with it and are exported when the service registers its object with
 * ExportAdaptors.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

#include "ui/mpris_service.h"

namespace calyra {

// The two MPRIS interfaces of an MprisService, as Qt D-Bus exports them: each
// member forwards to the service.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ True)
  Q_PROPERTY(bool CanRaise READ True)
  Q_PROPERTY(bool HasTrackList READ False)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  explicit MprisRootAdaptor(MprisService& service) : QDBusAbstractAdaptor(&service), service_(service) {}

  // One getter serves every capability property that is always true.
  bool True() const { return true; }
  bool False() const { return false; }
  QString Identity() const { return QStringLiteral("Calyra"); }
  QString DesktopEntry() const { return QStringLiteral("calyra"); }
  // MprisService::OpenUri ignores any URL that is not a local file.
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList SupportedMimeTypes() const {
    return {QStringLiteral("audio/x-wav"), QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-mpegurl")};
  }

 public Q_SLOTS:
  void Raise() { service_.Raise(); }
  void Quit() { service_.Quit(); }

 private:
  MprisService& service_;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ One WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ One)
  Q_PROPERTY(double MaximumRate READ One)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ True)
  Q_PROPERTY(bool CanGoPrevious READ True)
  Q_PROPERTY(bool CanPlay READ True)
  Q_PROPERTY(bool CanPause READ True)
  Q_PROPERTY(bool CanSeek READ True)
  Q_PROPERTY(bool CanControl READ True)

 public:
  explicit MprisPlayerAdaptor(MprisService& service) : QDBusAbstractAdaptor(&service), service_(service) {
    // Auto-relay passes the service's Seeked signal out as this interface's D-Bus Seeked signal,
    // matched by signature.
    setAutoRelaySignals(true);
  }

  QString PlaybackStatus() const { return service_.PlaybackStatus(); }
  // Rate, MinimumRate and MaximumRate all read 1.0, so clients see a fixed normal rate.
  double One() const { return 1.0; }
  // Only the normal rate is offered.
  void SetRate(double) {}
  QVariantMap Metadata() const { return service_.Metadata(); }
  double Volume() const { return service_.Volume(); }
  void SetVolume(double volume) { service_.SetVolume(volume); }
  // The service's Refresh never puts Position into PropertiesChanged, so clients learn of jumps
  // from Seeked.
  qlonglong Position() const { return service_.Position(); }
  bool True() const { return true; }

 public Q_SLOTS:
  void PlayPause() { service_.PlayPause(); }
  void Play() { service_.Play(); }
  void Pause() { service_.Pause(); }
  void Stop() { service_.Stop(); }
  void Next() { service_.Next(); }
  void Previous() { service_.Previous(); }
  void Seek(qlonglong offset) { service_.Seek(offset); }
  void SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
    // The object path is passed on as its string, so the service can compare it with the ids
    // TrackId builds.
    service_.SetPosition(trackId.path(), position);
  }
  void OpenUri(const QString& uri) { service_.OpenUri(uri); }

 Q_SIGNALS:
  // Declared with the service's Seeked signature so that auto-relay forwards it.
  void Seeked(qlonglong position);

 private:
  MprisService& service_;
};

}  // namespace calyra
