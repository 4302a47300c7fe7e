/*
 * Turns D-Bus property reads and method calls into calls on the service. Reads take the service's
 * current state, except the position, which is asked for anew each time. Each method becomes one
 * MprisCommand passed to handle(), which also sends any error reply, so the slots here drop its
 * result.
 */
#include <platform/mpris/MprisAdaptors.h>

#include <platform/mpris/MprisService.h>

namespace ferrotune {

MprisRootAdaptor::MprisRootAdaptor(MprisService& service, QString identity, QString desktopEntry)
    : QDBusAbstractAdaptor(&service), identity_(std::move(identity)), desktopEntry_(std::move(desktopEntry))
{
}

// As a child of the service, the adaptor is exported with it and deleted by it, so the reference
// stays valid.
MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService& service) : QDBusAbstractAdaptor(&service), service_(service)
{
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return toRaw(service_.state().status);
}
QVariantMap MprisPlayerAdaptor::metadata() const
{
    return service_.state().metadata.toMap();
}
qlonglong MprisPlayerAdaptor::position() const
{
    return service_.position();
}
bool MprisPlayerAdaptor::canGoNext() const
{
    return service_.state().canGoNext;
}
bool MprisPlayerAdaptor::canGoPrevious() const
{
    return service_.state().canGoPrevious;
}
bool MprisPlayerAdaptor::canPlay() const
{
    return service_.state().canPlay;
}
bool MprisPlayerAdaptor::canPause() const
{
    return service_.state().canPause;
}
bool MprisPlayerAdaptor::canSeek() const
{
    return service_.state().canSeek;
}

void MprisPlayerAdaptor::Next()
{
    service_.handle(MprisCommand::of(MprisCommand::next));
}
void MprisPlayerAdaptor::Previous()
{
    service_.handle(MprisCommand::of(MprisCommand::previous));
}
void MprisPlayerAdaptor::Pause()
{
    service_.handle(MprisCommand::of(MprisCommand::pause));
}
void MprisPlayerAdaptor::PlayPause()
{
    service_.handle(MprisCommand::of(MprisCommand::playPause));
}
void MprisPlayerAdaptor::Stop()
{
    service_.handle(MprisCommand::of(MprisCommand::stop));
}
void MprisPlayerAdaptor::Play()
{
    service_.handle(MprisCommand::of(MprisCommand::play));
}

// The offset is in microseconds, relative to the current position; a negative one goes back.
void MprisPlayerAdaptor::Seek(qlonglong offset)
{
    service_.handle(MprisCommand::of(MprisCommand::seek, offset));
}

// The track id goes along so that the handler can tell a request meant for a track no longer
// playing.
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& trackId, qlonglong position)
{
    service_.handle(MprisCommand::of(MprisCommand::setPosition, position, trackId.path()));
}

// Position and track id mean nothing here and are passed as 0 and empty.
void MprisPlayerAdaptor::OpenUri(const QString& uri)
{
    service_.handle(MprisCommand::of(MprisCommand::openUri, 0, {}, uri));
}

} // namespace ferrotune
