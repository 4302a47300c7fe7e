/*
 * Declares what D-Bus clients see: Qt exports the properties, public slots and signals under the
 * interface names given in Q_CLASSINFO. Their names and types are therefore part of the MPRIS
 * protocol, and renaming one breaks clients. Answers that never change are given inline, the
 * others come from the service.
 */
#pragma once

// The two interfaces of the MPRIS object, as Qt D-Bus adaptors over the
// service that owns them. They only read its state and forward calls.

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace ferrotune {

class MprisService;

class MprisRootAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    MprisRootAdaptor(MprisService& service, QString identity, QString desktopEntry);

    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return identity_; }
    QString desktopEntry() const { return desktopEntry_; }
    // Empty lists announce no scheme or type to clients; OpenUri() is forwarded all the same.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    // Neither is offered (CanRaise and CanQuit are false).
    void Raise() {}
    void Quit() {}

private:
    // Fixed for the adaptor's life, so no change ever has to be announced.
    const QString identity_;
    const QString desktopEntry_;
};

// Minimum and maximum rate both read rate(), which tells clients that 1.0 is the only speed.
class MprisPlayerAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    // The service becomes the parent and must be the object that is registered on the bus, since
    // Qt looks for adaptors among its children.
    explicit MprisPlayerAdaptor(MprisService& service);

    QString playbackStatus() const;
    // The rate and volume are fixed; writes are ignored.
    double rate() const { return 1.0; }
    void setRate(double) {}
    double volume() const { return 1.0; }
    void setVolume(double) {}
    QVariantMap metadata() const;
    qlonglong position() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;
    // MPRIS lets clients use the other Can properties only while this one is true.
    bool canControl() const { return true; }

public slots:
    // The slots return nothing to the caller; a failure reaches it as a D-Bus error sent by the
    // service.
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position);
    void OpenUri(const QString& uri);

signals:
    // The service builds this signal's message itself in announceSeek(); the declaration makes it
    // part of the described interface.
    void Seeked(qlonglong position);

private:
    // Not owned: the service is the parent and outlives the adaptor.
    MprisService& service_;
};

} // namespace ferrotune
