#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ferrotune {

class PreferencesStore;

// Writes values into a preferences store on a thread of its own, one at a
// time and in the order they were given, so the caller never waits on the
// disk. A value not yet written is dropped when a later one for the same key
// arrives: the latest wins. The thread starts with the writer, not with the
// first value: the owner makes it during start-up, and a thread started later
// from the main thread could wait there for the dynamic loader's lock while a
// library loads on a worker.
class SerialPreferencesWriter {
public:
    // The store must outlive the writer.
    explicit SerialPreferencesWriter(PreferencesStore& store);
    // Writes everything still queued, then ends the thread.
    ~SerialPreferencesWriter();
    SerialPreferencesWriter(const SerialPreferencesWriter&) = delete;
    SerialPreferencesWriter& operator=(const SerialPreferencesWriter&) = delete;

    void setData(const QString& key, const QByteArray& value);
    // Returns once every value given before the call is written.
    void flush();

private:
    struct Pending {
        QString key;
        QByteArray value;
    };

    void run();

    PreferencesStore& store_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending> queue_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ferrotune
