#include "MpvEventPump.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ferrotune::mpvplayer {

using mpvvalues::nodeNumber;
using mpvvalues::nodeValue;
using mpvvalues::parseCacheState;

namespace {

void copyValue(const mpv_event_property& property, MpvEvent& copy)
{
    copy.property = property.name ? property.name : "";
    if (!property.data) {
        return;
    }
    copy.format = property.format;
    switch (property.format) {
    case MPV_FORMAT_DOUBLE:
        copy.number = *static_cast<const double*>(property.data);
        break;
    case MPV_FORMAT_FLAG:
        copy.flag = *static_cast<const int*>(property.data) != 0;
        break;
    case MPV_FORMAT_INT64:
        copy.integer = *static_cast<const std::int64_t*>(property.data);
        break;
    case MPV_FORMAT_NODE:
        if (copy.property == "demuxer-cache-state") {
            copy.cache = parseCacheState(*static_cast<const mpv_node*>(property.data));
        } else {
            copy.format = MPV_FORMAT_NONE; // no other is read as a node
        }
        break;
    default:
        copy.format = MPV_FORMAT_NONE;
        break;
    }
}

} // namespace

MpvEvent copyEvent(const mpv_event& event)
{
    MpvEvent copy;
    copy.id = event.event_id;
    copy.error = event.error;
    copy.replyID = event.reply_userdata;
    switch (event.event_id) {
    case MPV_EVENT_START_FILE:
        copy.entry = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        copy.entry = end->playlist_entry_id;
        copy.endReason = end->reason;
        copy.endError = end->error;
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
        // A refused command's result is empty: no entry.
        if (const auto* command = static_cast<const mpv_event_command*>(event.data)) {
            if (const auto entry = nodeNumber(nodeValue(command->result, "playlist_entry_id"))) {
                copy.loadedEntry = static_cast<std::int64_t>(*entry);
            }
        }
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
    case MPV_EVENT_PROPERTY_CHANGE:
        if (event.data) {
            copyValue(*static_cast<const mpv_event_property*>(event.data), copy);
        }
        break;
    default:
        break;
    }
    return copy;
}

EventRelay::EventRelay() : signal_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (signal_ < 0) {
        qFatal("no event descriptor for the player's events: %s", std::strerror(errno));
    }
}

EventRelay::~EventRelay()
{
    for (Batch* batch = newest_.exchange(nullptr); batch;) {
        delete std::exchange(batch, batch->next);
    }
    ::close(signal_);
}

void EventRelay::connect(QObject* owner, std::function<void()> drain)
{
    notifier_ = new QSocketNotifier(signal_, QSocketNotifier::Read, owner);
    QObject::connect(notifier_, &QSocketNotifier::activated, owner, [this, drain] {
        // Cleared before the list is taken: a batch pushed after the take
        // signals again.
        std::uint64_t count = 0;
        static_cast<void>(::read(signal_, &count, sizeof count));
        drain();
    });
    QMetaObject::invokeMethod(owner, std::move(drain), Qt::QueuedConnection);
}

void EventRelay::disconnect()
{
    delete notifier_;
}

void EventRelay::deliver(std::vector<MpvEvent> batch)
{
    auto* pushed = new Batch{std::move(batch), newest_.load(std::memory_order_relaxed)};
    while (!newest_.compare_exchange_weak(pushed->next, pushed, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
    if (!pushed->next) {
        // The list was empty: the player's thread may have taken the last
        // batch already, and must be woken for this one.
        const std::uint64_t one = 1;
        static_cast<void>(::write(signal_, &one, sizeof one));
    }
}

std::vector<MpvEvent> EventRelay::take()
{
    // The list comes newest first: turned round.
    Batch* oldest = nullptr;
    for (Batch* batch = newest_.exchange(nullptr, std::memory_order_acquire); batch;) {
        Batch* const older = batch->next;
        batch->next = oldest;
        oldest = batch;
        batch = older;
    }
    std::vector<MpvEvent> events;
    while (oldest) {
        std::unique_ptr<Batch> batch(std::exchange(oldest, oldest->next));
        if (events.empty()) {
            events = std::move(batch->events);
        } else {
            events.insert(events.end(), std::make_move_iterator(batch->events.begin()),
                          std::make_move_iterator(batch->events.end()));
        }
    }
    return events;
}

MpvEventPump::MpvEventPump(mpv_handle* handle, std::shared_ptr<EventRelay> relay)
    : handle_(handle), relay_(std::move(relay)), thread_([this] { run(); })
{
}

void MpvEventPump::stop()
{
    std::call_once(stopped_, [this] {
        stopping_.store(true);
        // Ends the wait under way, or makes the next one return at once.
        mpv_wakeup(handle_);
        thread_.join();
    });
}

MpvEventPump::~MpvEventPump()
{
    stop();
}

void MpvEventPump::run()
{
    std::vector<MpvEvent> batch;
    while (!stopping_.load()) {
        // The first event of a batch is waited for; the rest of what has
        // come is taken without waiting, and handed on together.
        double timeout = -1.0;
        bool shutDown = false;
        for (;;) {
            const mpv_event* event = mpv_wait_event(handle_, timeout);
            if (event->event_id == MPV_EVENT_NONE) {
                break;
            }
            if (event->event_id == MPV_EVENT_SHUTDOWN) {
                shutDown = true;
                break;
            }
            batch.push_back(copyEvent(*event));
            timeout = 0.0;
        }
        if (!batch.empty()) {
            relay_->deliver(std::exchange(batch, {}));
        }
        if (shutDown) {
            // The core has ended: no event follows, and every wait would
            // answer at once.
            return;
        }
    }
}

} // namespace ferrotune::mpvplayer
