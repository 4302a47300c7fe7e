/*
 * Formats the trace lines of smoke mode and binds them to the callbacks of a ListeningTrace. Each
 * formatter is a pure function from values to one line of text, so the wording can be checked
 * without a running player. listeningTrace connects them to a single writer that all the callbacks
 * share.
 */
#include <app/selfcheck/SmokeTrace.h>

#include <array>
#include <memory>
#include <charconv>

namespace ferrotune::smoketrace {
namespace {

const QString nil = QStringLiteral("nil");

// Only an absent value becomes "nil"; a present but empty string stays empty.
QString orNil(const std::optional<QString>& text)
{
    return text ? *text : nil;
}

QString orNil(std::optional<std::int64_t> number)
{
    return number ? QString::number(*number) : nil;
}

} // namespace

QString shortestDecimal(double value)
{
    // to_chars without a precision yields the shortest text that reads back exactly, in fixed or
    // exponent form, whichever is shorter: 102.5 gives "102.5", but 100000.0 gives "1e+05". No
    // double needs 64 characters in this form, and since no terminator is written, the length
    // comes from result.ptr.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
}

QString browse(std::optional<std::int64_t> groupIndex, const std::optional<QString>& collectionID,
               std::optional<std::int64_t> songIndex)
{
    // All values go into one arg call, which substitutes in a single pass, so an id that happens
    // to contain "%3" is not expanded again.
    return QStringLiteral("BROWSE group=%1 issue=%2 song=%3")
        .arg(orNil(groupIndex), orNil(collectionID), orNil(songIndex));
}

QString preview(std::int64_t row, const QString& songID)
{
    return QStringLiteral("PREVIEW index=%1 id=%2").arg(QString::number(row), songID);
}

QString select(const QString& songID, const std::optional<QString>& currentSongID)
{
    return QStringLiteral("SELECT id=%1 old=%2").arg(songID, orNil(currentSongID));
}

QString arm(const QString& songID, double deadline)
{
    return QStringLiteral("ARM id=%1 deadline=%2").arg(songID, shortestDecimal(deadline));
}

QString pauseCancels(const std::optional<QString>& graceTrackID, bool randomRunning)
{
    return QStringLiteral("PAUSE cancels grace=%1 random=%2")
        .arg(orNil(graceTrackID), randomRunning ? QStringLiteral("true") : QStringLiteral("false"));
}

QString metadataPrepared(std::int64_t poolCount)
{
    return QStringLiteral("METADATA prepared global issues=%1").arg(QString::number(poolCount));
}

ListeningTrace listeningTrace(std::function<void(const QString& line)> write)
{
    // The writer is held by shared pointer so that the callbacks, and any copies of them, use one
    // function object with one state. It lives until the last callback is gone.
    auto out = std::make_shared<std::function<void(const QString&)>>(std::move(write));
    ListeningTrace trace;
    trace.browsed = [out](std::optional<std::int64_t> group, const std::optional<QString>& collection,
                          std::optional<std::int64_t> song) { (*out)(browse(group, collection, song)); };
    trace.previewed = [out](std::int64_t row, const QString& songID) { (*out)(preview(row, songID)); };
    trace.selected = [out](const QString& songID, const std::optional<QString>& current) {
        (*out)(select(songID, current));
    };
    trace.armed = [out](const QString& songID, double deadline) { (*out)(arm(songID, deadline)); };
    trace.pauseCancelled = [out](const std::optional<QString>& grace, bool random) {
        (*out)(pauseCancels(grace, random));
    };
    trace.randomPrepared = [out](std::int64_t poolCount) { (*out)(metadataPrepared(poolCount)); };
    return trace;
}

} // namespace ferrotune::smoketrace
