#include <platform/preferences/SerialPreferencesWriter.h>

#include <platform/preferences/Logging.h>
#include <platform/preferences/PreferencesStore.h>

#include <algorithm>

namespace ferrotune {

SerialPreferencesWriter::SerialPreferencesWriter(PreferencesStore& store)
    : store_(store), thread_([this] { run(); })
{
}

SerialPreferencesWriter::~SerialPreferencesWriter()
{
    {
        const std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialPreferencesWriter::setData(const QString& key, const QByteArray& value)
{
    {
        const std::lock_guard guard(mutex_);
        std::erase_if(queue_, [&key](const Pending& pending) { return pending.key == key; });
        queue_.push_back({key, value});
    }
    changed_.notify_all();
}

void SerialPreferencesWriter::flush()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void SerialPreferencesWriter::run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping, with nothing left to write
        }
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        if (!store_.setData(next.key, next.value)) {
            qCWarning(lcPlatformPreferences, "could not store %s", qPrintable(next.key));
        }
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

} // namespace ferrotune
