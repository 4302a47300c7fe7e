// The songs of one issue: a fresh cached list while every song in it is still
// usable, else the issue page parsed anew, with the last stored list as the
// fallback when the page cannot be read. A cancelled call never falls back.

#include "IndieClientState.h"

#include <core/urls/RemoteURLPolicy.h>
#include <providers/client/Logging.h>
#include <providers/site/IndieSite.h>
#include <providers/site/IndieSourceError.h>
#include <providers/site/PageParser.h>
#include <providers/texts/ProviderTexts.h>
#include <runtime/errors/ErrorDescription.h>

#include <algorithm>
#include <exception>

namespace ferrotune::indie {

namespace {

using Songs = std::vector<Song>;

bool validIssueID(const QString& id)
{
    // The id goes into both the page path and the cache key, so only plain digits pass. The empty
    // check is needed because all_of accepts an empty range. "007" is valid and stays distinct
    // from "7".
    return !id.isEmpty() && id.size() <= PageParser::maximumIssueIDBytes &&
           std::all_of(id.begin(), id.end(), [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; });
}

bool allUsable(const Songs& list)
{
    // True for an empty list, so a cached list without songs counts as an answer.
    return std::all_of(list.begin(), list.end(), usable);
}

} // namespace

bool usable(const Song& song)
{
    if (song.identity.platformID() != IndieSite::identityNamespace() || !song.reference.isDirectURL()) {
        return false;
    }
    const QString& address = song.reference.text();
    // Cached songs pass through here too, so a list stored under other media hosts is dropped once
    // the policy no longer allows them.
    return QUrl(address, QUrl::StrictMode).isValid() && RemoteURLPolicy(IndieSite::metadata().mediaHosts).allows(address);
}

QCoro::Task<Songs> songs(StatePtr state, CatalogCollection collection, std::stop_token stop)
{
    throwIfCancelled(stop);
    if (!validIssueID(collection.id)) {
        throw IndieSourceError::invalidPage(texts::providers::collectionAddressInvalid());
    }
    const QString key = QStringLiteral("songs:") + collection.id;
    const QDateTime now = state->clock.now();
    if (auto fresh = state->metadata.value(key, now, false); fresh && allUsable(*fresh)) {
        co_return Songs(*fresh);
    }
    // The same entry with stale ones accepted, read before the download so that it is at hand if
    // the page fails.
    const std::optional<Songs> fallback = state->metadata.value(key, now, true);

    // Taken before the wait, so that a cancellation during the download shows as a changed epoch.
    const std::int64_t epoch = state->cacheEpoch;
    std::optional<Songs> parsed;
    std::exception_ptr failure;
    try {
        const QString html = co_await page(state, QStringLiteral("/vol/") + collection.id, false, stop);
        parsed.emplace(PageParser::songs(html));
        // Nothing is awaited between this check and the insert below, so a cancelled call cannot
        // store its list.
        state->ensure(epoch, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Reads the clock again, since the download may have taken a while and the list's age
        // counts from now.
        state->metadata.insert(*parsed, key, state->clock.now());
        co_return Songs(*parsed);
    }
    if (isCancellation(failure)) {
        // Every form of cancellation leaves as this one type, before the fallback is considered.
        throw CancellationError{};
    }
    // The page may have failed for another reason while the caller also cancelled; this keeps the
    // stored list from answering then.
    state->ensure(epoch, stop);
    if (fallback && allUsable(*fallback)) {
        qCInfo(lcProvidersClient) << "issue" << collection.id
                             << "answered from its stored list:" << errorDescription(failure);
        co_return Songs(*fallback);
    }
    std::rethrow_exception(failure);
}

} // namespace ferrotune::indie
