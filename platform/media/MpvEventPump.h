#pragma once

// mpv's events, waited for on a thread of the instance's own rather than on
// the player's: mpv_wait_event takes the instance's client lock, which mpv's
// core also holds while it queues events and updates observed properties,
// so a thread that waits for events now and then waits for the core too. A
// pump per instance waits for them, copies each (mpv reuses an event's
// memory at the next wait) and hands them to the player's thread in
// batches through an EventRelay.

#include "MpvValues.h"

#include <mpv/client.h>

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferrotune::mpvplayer {

// One of mpv's events, with what the player reads of it.
struct MpvEvent {
    mpv_event_id id = MPV_EVENT_NONE;
    int error = 0;
    std::uint64_t replyID = 0;
    // A file's start or end: its playlist entry; and how and why it ended.
    std::int64_t entry = -1;
    mpv_end_file_reason endReason = MPV_END_FILE_REASON_EOF;
    int endError = 0;
    // A load's reply: the playlist entry it made, when it says.
    std::optional<std::int64_t> loadedEntry;
    // A property's change or a read's reply: the property's name, and its
    // value when one came (format MPV_FORMAT_NONE when none did).
    std::string property;
    mpv_format format = MPV_FORMAT_NONE;
    double number = 0.0;
    bool flag = false;
    std::int64_t integer = 0;
    // The value of "demuxer-cache-state", read from its node.
    mpvvalues::CacheState cache;
};

// The parts of event the player reads, copied.
MpvEvent copyEvent(const mpv_event& event);

// Carries a pump's events to the player's thread: each batch is queued, and
// one drain is posted to the target while none is on its way. Events that
// come before the target is set (or after it went) wait in the queue.
class EventRelay {
public:
    // On the player's thread: from now on batches are drained by drain on
    // target's thread; one drain is posted at once.
    void connect(QObject* target, std::function<void()> drain);
    // Stops posting drains (the target is going away).
    void disconnect();
    // From the pump.
    void deliver(std::vector<MpvEvent> batch);
    // On the target's thread, from its drain: the events queued so far.
    std::vector<MpvEvent> take();

private:
    void post();

    std::mutex mutex_;
    QPointer<QObject> target_;
    std::function<void()> drain_;
    std::vector<MpvEvent> events_;
    bool posted_ = false;
};

class MpvEventPump {
public:
    // Starts waiting for handle's events on a thread of its own; the thread
    // is started on the calling thread, which must not be the player's (a
    // thread's start can wait for the dynamic loader's lock).
    MpvEventPump(mpv_handle* handle, std::shared_ptr<EventRelay> relay);
    // Wakes the thread and waits for it to end; the handle may be ended
    // after that, not before. Once only: later calls do nothing.
    void stop();
    // Stops it, unless it was stopped.
    ~MpvEventPump();
    MpvEventPump(const MpvEventPump&) = delete;
    MpvEventPump& operator=(const MpvEventPump&) = delete;

private:
    void run();

    mpv_handle* const handle_;
    const std::shared_ptr<EventRelay> relay_;
    std::atomic<bool> stopping_{false};
    std::once_flag stopped_;
    std::thread thread_;
};

} // namespace ferrotune::mpvplayer
