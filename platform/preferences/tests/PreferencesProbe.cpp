// preferences_probe <directory> <suite> write-int <key> <value>
// preferences_probe <directory> <suite> read <key>        prints "<type> <value>"
// preferences_probe <directory> <suite> churn <key>       rewrites a large value forever
// preferences_probe <directory> <suite> write-many <prefix> <count>
//     sets <prefix>0 .. <prefix><count - 1> to 0 .. count - 1, one key at a time
// preferences_probe <directory> <suite> time-sets <prefix> <count>
//     sets <prefix>0 .. one at a time, 10 ms apart, as a user's steps come;
//     prints the longest and the total time the sets took on this thread,
//     then how long the flush at the end waited (a measurement, not a test)
// preferences_probe <directory> <suite> set-until-term <key> <value>
//     sets the key while every write fails, prints "set", and ends at SIGTERM
//     as the program does: the event loop ends, then every suite is flushed
// preferences_probe <directory> <suite> end-unflushed <prefix> <count> <return|exit|sigterm>
//     sets <prefix>0 .. <prefix><count - 1> to 0 .. count - 1 and ends without
//     a flush: returns from main, calls exit(3), or prints "set" and waits for
//     SIGTERM, which ends the event loop as the program's handler does, and
//     returns from main; until the signal every write fails, so the changes
//     are in memory only when it comes
//
// Every other command that writes flushes before it reports, as the program
// does at its end.

#include <platform/preferences/PreferencesStore.h>
#include <platform/process/TerminationSignals.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Sets the key, then keeps every write failing until SIGTERM: the change is
// in memory only when the signal comes, and the end must write it.
int setUntilTerm(ferrotune::JsonFilePreferencesStore& store, const QString& key, qint64 value)
{
    static std::atomic<bool> ending{false};
    ferrotune::JsonFilePreferencesStore::setWriteHookForTesting([](const QString&) { return ending.load(); });
    ferrotune::TerminationSignals termination;
    termination.onSignal = [](int) {
        ending = true;
        QCoreApplication::exit(0);
    };
    store.setInteger(key, value);
    std::printf("set\n");
    std::fflush(stdout);
    QCoreApplication::exec();
    return ferrotune::JsonFilePreferencesStore::flushAll() ? 0 : 1;
}

// Nothing is flushed here: the end of the process writes what is pending.
int endUnflushed(ferrotune::JsonFilePreferencesStore& store, const QString& prefix, qint64 count, const QString& how)
{
    static std::atomic<bool> ending{false};
    const bool signalled = how == QLatin1String("sigterm");
    if (signalled) {
        ferrotune::JsonFilePreferencesStore::setWriteHookForTesting([](const QString&) { return ending.load(); });
    }
    for (qint64 index = 0; index < count; ++index) {
        store.setInteger(prefix + QString::number(index), index);
    }
    if (how == QLatin1String("exit")) {
        std::exit(3);
    }
    if (signalled) {
        ferrotune::TerminationSignals termination;
        termination.onSignal = [](int) {
            ending = true;
            QCoreApplication::exit(0);
        };
        std::printf("set\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    return how == QLatin1String("return") ? 0 : 2;
}

// Each set as the main thread makes it, with time between for the writer.
int timeSets(ferrotune::JsonFilePreferencesStore& store, const QString& prefix, qint64 count)
{
    qint64 longest = 0;
    qint64 total = 0;
    for (qint64 index = 0; index < count; ++index) {
        QElapsedTimer timer;
        timer.start();
        store.setInteger(prefix + QString::number(index), index);
        const qint64 took = timer.nsecsElapsed();
        longest = std::max(longest, took);
        total += took;
        QThread::msleep(10);
    }
    QElapsedTimer flushing;
    flushing.start();
    const bool flushed = ferrotune::JsonFilePreferencesStore::flushAll();
    std::printf("%lld sets on the caller's thread: longest %.3f ms, total %.3f ms; flush at the end %.1f ms\n",
                static_cast<long long>(count), double(longest) / 1e6, double(total) / 1e6,
                double(flushing.nsecsElapsed()) / 1e6);
    return flushed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        return 2;
    }
    ferrotune::JsonFilePreferencesStore store(args[2], args[1]);
    const QString command = args[3];
    const QString key = args[4];
    if (command == QLatin1String("write-int") && args.size() == 6) {
        return store.setInteger(key, args[5].toLongLong()) && store.flush() ? 0 : 1;
    }
    if (command == QLatin1String("write-many") && args.size() == 6) {
        const qint64 count = args[5].toLongLong();
        for (qint64 index = 0; index < count; ++index) {
            // One write each, to meet the other writer as often as possible.
            if (!store.setInteger(key + QString::number(index), index) || !store.flush()) {
                return 1;
            }
        }
        return 0;
    }
    if (command == QLatin1String("time-sets") && args.size() == 6) {
        return timeSets(store, key, args[5].toLongLong());
    }
    if (command == QLatin1String("set-until-term") && args.size() == 6) {
        return setUntilTerm(store, key, args[5].toLongLong());
    }
    if (command == QLatin1String("end-unflushed") && args.size() == 7) {
        return endUnflushed(store, key, args[5].toLongLong(), args[6]);
    }
    if (command == QLatin1String("read")) {
        const auto value = store.object(key);
        if (!value) {
            std::printf("absent\n");
        } else {
            std::printf("%s %s\n", value->metaType().name(), qPrintable(value->toString()));
        }
        return 0;
    }
    if (command == QLatin1String("churn")) {
        for (qint64 round = 0;; ++round) {
            store.setString(key, QString(200000, QChar(char16_t(u'a' + round % 26))));
            store.flush();
            std::printf("wrote %lld\n", static_cast<long long>(round));
            std::fflush(stdout);
        }
    }
    return 2;
}
