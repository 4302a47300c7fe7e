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
#include <QSocketNotifier>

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

// Carries a pump's events to the player's thread without a lock either side
// waits for: the pump pushes each batch onto a lock-free list and, when the
// list was empty, signals an event descriptor that the player's thread
// watches; that thread takes the whole list at once. The player's thread
// never waits for the pump, even one the system has paused mid-delivery.
// Events that come before the player connects wait in the list.
class EventRelay {
public:
    EventRelay();
    ~EventRelay();
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

    // On the player's thread: from now on, drain is called there (while
    // owner lives) whenever events have come; once at once as well.
    void connect(QObject* owner, std::function<void()> drain);
    // On the player's thread, before it goes: no drain is called any more.
    void disconnect();
    // From the pump.
    void deliver(std::vector<MpvEvent> batch);
    // On the player's thread, from its drain: the events delivered so far,
    // in the order they came.
    std::vector<MpvEvent> take();

private:
    struct Batch {
        std::vector<MpvEvent> events;
        Batch* next = nullptr;
    };

    // The batches not taken yet, the newest first.
    std::atomic<Batch*> newest_{nullptr};
    // Readable while batches may be waiting (an eventfd).
    int signal_ = -1;
    // Watches it on the player's thread, once connected.
    QPointer<QSocketNotifier> notifier_;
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
