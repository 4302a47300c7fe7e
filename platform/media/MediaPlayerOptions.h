#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace ferrotune {

// How a player is made: the audio output and any further options of the
// underlying library (for example a file output for checks).
struct MediaPlayerOptions {
    // "null" plays in real time without a sound device (tests, CI).
    QString audioOutput = QStringLiteral("auto");
    QList<QPair<QString, QString>> extraOptions;
    // Seconds a streamed item (anything but a local file) buffers ahead until
    // its playback first starts; then the item's preferred buffer (or the
    // library's own) applies. A shorter preferred buffer of the item wins
    // from the start. 0: no start-up limit. Short, so that little more than
    // the first seconds is fetched before the first sound; the long buffer,
    // which rides out network stalls, follows as soon as it plays.
    double streamStartForwardBuffer = 10.0;
    // Runs a job off the caller's thread: opening the library and making and
    // ending a player's instance, which take tens of milliseconds (the first
    // one, opening the library, far longer) and would hold up the thread the
    // player lives on. Empty: a thread pool of the players' own, so the jobs
    // never queue behind unrelated work. Tests step a worker of their own.
    std::function<void(std::function<void()> job)> instanceWorker;
};

// The options of the program's own players: the audio output named by the
// environment variable FERROTUNE_AUDIO_OUTPUT (output names of the library,
// such as "null" on a machine without a sound device, as the test desktop
// is), else the default. A value that is not a plain list of names is
// ignored with a warning.
MediaPlayerOptions programPlayerOptions();

} // namespace ferrotune
