#include "MpvEventPump.h"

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
        if (const auto* command = static_cast<const mpv_event_command*>(event.data); command && event.error >= 0) {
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

void EventRelay::connect(QObject* target, std::function<void()> drain)
{
    std::lock_guard guard(mutex_);
    target_ = target;
    drain_ = std::move(drain);
    posted_ = false;
    post();
}

void EventRelay::disconnect()
{
    std::lock_guard guard(mutex_);
    target_ = nullptr;
}

void EventRelay::deliver(std::vector<MpvEvent> batch)
{
    std::lock_guard guard(mutex_);
    events_.insert(events_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    if (!posted_) {
        post();
    }
}

std::vector<MpvEvent> EventRelay::take()
{
    std::lock_guard guard(mutex_);
    posted_ = false;
    return std::exchange(events_, {});
}

void EventRelay::post()
{
    if (target_) {
        posted_ = true;
        QMetaObject::invokeMethod(target_.data(), drain_, Qt::QueuedConnection);
    }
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
