#pragma once

// Helpers for tests of the media player (header only: the test links the
// platform module).

#include <platform/media/MediaPlayer.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <vector>

namespace ferrotune::testing {

inline bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// A player that plays in real time without a sound device.
inline MediaPlayerOptions nullAudioOutput()
{
    MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    return options;
}

// The threads of this process that mpv started: none while no player has
// been given an item.
inline int mpvThreadCount()
{
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("mpv")) {
            ++count;
        }
    }
    return count;
}

// Waits until the item knows whether it can play.
inline bool waitReady(const MediaItem& item)
{
    return waitUntil([&] { return item.status() != MediaItem::Status::unknown; });
}

// Records an item's end events and checks that each of its signals arrives
// on the main thread.
struct ItemEvents {
    explicit ItemEvents(MediaItem& item)
    {
        QObject::connect(&item, &MediaItem::playedToEnd, &item, [this] {
            mainThread = mainThread && onMainThread();
            ++playedToEnd;
        });
        QObject::connect(&item, &MediaItem::failedToPlayToEnd, &item, [this](const MediaError& error) {
            mainThread = mainThread && onMainThread();
            failures.push_back(error);
        });
        for (auto signal : {&MediaItem::statusChanged, &MediaItem::durationChanged, &MediaItem::loadedTimeRangesChanged,
                            &MediaItem::seekableTimeRangesChanged, &MediaItem::playbackLikelyToKeepUpChanged}) {
            QObject::connect(&item, signal, &item, [this] { mainThread = mainThread && onMainThread(); });
        }
    }

    int playedToEnd = 0;
    std::vector<MediaError> failures;
    bool mainThread = true;
};

} // namespace ferrotune::testing
