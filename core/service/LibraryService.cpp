/*
 * Runs catalogue requests against the active provider and discards answers that arrive too late.
 * Each public method checks the thread and passes the shared state to a task; most tasks take an
 * epoch from it, which fixes the provider, the generation and the stop token for that operation.
 * After an await the epoch is checked before anything is stored or returned, so a changed provider
 * or a cleared cache ends older work with CancellationError. Songs and media addresses are
 * validated after that check and before they reach the caller.
 */
#include <core/service/LibraryService.h>

#include "LibraryServiceInternals.h"

#include <core/service/Logging.h>
#include <core/texts/CoreTexts.h>
#include <runtime/errors/ErrorDescription.h>

#include <core/catalog/LibraryError.h>
#include <core/urls/RemoteURLPolicy.h>
#include <runtime/async/Cancellation.h>

#include <QSet>

#include <utility>

namespace ferrotune {

namespace service {

// The two steps belong together: a new generation with the old directory still held would let the
// synchronous queries answer from outdated data.
void LibraryState::advance()
{
    ++generation; // unsigned: wraps from the largest value to 0
    currentDirectory.reset();
}

bool Epoch::isStale() const noexcept
{
    // Compares for inequality, not order, so the wrap from the largest value to 0 still counts as
    // a move.
    return stop.stop_requested() || state->generation != generation;
}

void Epoch::check() const
{
    if (isStale()) {
        throw CancellationError{};
    }
}

Epoch beginOperation(const std::shared_ptr<LibraryState>& state, std::stop_token stop)
{
    if (!state->provider) {
        throw LibraryError::noProvider();
    }
    // The epoch shares ownership of the provider, so an operation can finish its await on the old
    // one after activate() has replaced it. The stop token is only stored here; the first check()
    // looks at it.
    return Epoch{state, state->provider, state->generation, std::move(stop)};
}

QCoro::Task<CatalogDirectory> loadDirectory(Epoch epoch)
{
    epoch.check();
    CatalogDirectory directory = co_await epoch.provider->directory(epoch.stop);
    // Must stand between the await and the store. If a load starts in generation 4 and activate()
    // moves to 5 before the answer comes, this throws and the old provider's directory never
    // becomes the current one.
    epoch.check();
    epoch.state->currentDirectory = directory;
    co_return directory;
}

void validateSongs(const std::vector<Song>& songs, const ProviderDescriptor& descriptor)
{
    const auto invalid = [] { return LibraryError::invalidData(texts::core::listUnavailable()); };
    if (songs.empty()) {
        throw invalid();
    }
    QSet<MediaIdentity> identities;
    identities.reserve(static_cast<qsizetype>(songs.size()));
    for (const Song& song : songs) {
        if (!descriptor.accepts(song.identity) || !song.isValid()) {
            throw invalid();
        }
        identities.insert(song.identity);
    }
    // The set drops repeats, so three songs of which two share an identity leave 2 entries against
    // 3 songs and fail.
    if (static_cast<std::size_t>(identities.size()) != songs.size()) {
        throw invalid();
    }
}

QCoro::Task<std::vector<Song>> loadCheckedSongs(Epoch epoch, CatalogCollection collection)
{
    epoch.check();
    std::vector<Song> songs = co_await epoch.provider->songs(std::move(collection), epoch.stop);
    // Checked before validation, so an outdated answer ends as a cancellation even when its songs
    // are also bad.
    epoch.check();
    validateSongs(songs, epoch.descriptor());
    co_return songs;
}

namespace {

QCoro::Task<void> cancelPendingRequestsOf(std::shared_ptr<CatalogProvider> provider)
{
    try {
        co_await provider->cancelPendingRequests();
    } catch (...) {
        // Never fails by contract; nobody waits for this task anyway.
        qCWarning(lcCoreService) << "cancelling the old provider's requests failed:"
                                 << errorLogText(std::current_exception());
    }
}

QCoro::Task<CatalogDirectory> directorySnapshotTask(std::shared_ptr<LibraryState> state, std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    co_return co_await loadDirectory(epoch);
}

QCoro::Task<std::vector<CatalogGroup>> groupsTask(std::shared_ptr<LibraryState> state, std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    // Loads afresh even when a directory is held, and so also renews the one the synchronous
    // queries use.
    const CatalogDirectory directory = co_await loadDirectory(epoch);
    co_return directory.groups();
}

QCoro::Task<CatalogPage> collectionPageTask(std::shared_ptr<LibraryState> state, CatalogGroup group,
                                            std::int64_t number, std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    const CatalogDirectory directory = co_await loadDirectory(epoch);
    // Only the group's id is used, so a group record from an earlier directory works as long as
    // its id is still listed.
    co_return directory.page(group.id, number);
}

QCoro::Task<std::vector<Song>> songsTask(std::shared_ptr<LibraryState> state, CatalogCollection collection,
                                         std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    // Needs no directory, so the held one stays as it is.
    co_return co_await loadCheckedSongs(epoch, std::move(collection));
}

QCoro::Task<LibrarySelection> selectionTask(std::shared_ptr<LibraryState> state, CatalogGroup group,
                                            std::optional<QString> preferring, std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    const CatalogDirectory directory = co_await loadDirectory(epoch);
    const std::vector<QString> ids = directory.collectionIDs(group.id);
    if (ids.empty()) {
        throw LibraryError::invalidData(texts::core::groupHasNoCollections());
    }
    CatalogDirectory::Location location = directory.location(ids.front(), group.id);
    const CatalogCollection collection = location.page.items.at(static_cast<std::size_t>(location.index));
    std::vector<Song> songs = co_await loadCheckedSongs(epoch, collection);
    // Stays 0 unless the preferred id turns up: for ids a, b, c and preferring c it becomes 2.
    std::int64_t songIndex = 0;
    if (preferring) {
        for (std::size_t i = 0; i < songs.size(); ++i) {
            if (songs[i].id() == *preferring) {
                songIndex = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    co_return LibrarySelection{epoch.descriptor().id, std::move(location.group), std::move(location.page),
                               location.index,        std::move(songs),          songIndex};
}

QCoro::Task<ResolvedMedia> resolveMediaTask(std::shared_ptr<LibraryState> state, Song song, std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    // Comes before the song is judged, so a request that was already stopped ends as cancelled,
    // not as an input error.
    epoch.check();
    if (!song.isValid()) {
        throw LibraryError::unsupportedMedia();
    }
    if (!epoch.descriptor().accepts(song.identity)) {
        throw LibraryError::sourceMismatch();
    }
    ResolvedMedia media = co_await epoch.provider->resolve(std::move(song), epoch.stop);
    epoch.check();
    if (!RemoteURLPolicy(epoch.descriptor().mediaHosts).allows(media.url)) {
        throw LibraryError::unsupportedMedia();
    }
    // The expiry must lie strictly after now: media that expires at this very moment is refused,
    // and media without an expiry passes.
    if (media.expiresAt && !(*media.expiresAt > state->clock->now())) {
        throw LibraryError::unsupportedMedia();
    }
    co_return media;
}

QCoro::Task<void> clearCacheTask(std::shared_ptr<LibraryState> state, std::stop_token stop)
{
    // Must come before beginOperation. The epoch then records the new generation; taken earlier,
    // it would be stale at once and the check at the end would always throw.
    state->advance();
    const Epoch epoch = beginOperation(state, std::move(stop));
    co_await epoch.provider->clearCache(epoch.stop);
    epoch.check();
}

QCoro::Task<ProviderDiagnostics> metadataStatisticsTask(std::shared_ptr<LibraryState> state)
{
    // Does not use beginOperation, which throws without a provider, because this task has to
    // answer with zeros. The local pointer keeps the provider alive during the await.
    const auto provider = state->provider;
    if (!provider) {
        co_return ProviderDiagnostics{};
    }
    const std::uint64_t generation = state->generation;
    ProviderDiagnostics diagnostics;
    try {
        diagnostics = co_await provider->diagnostics(std::stop_token{});
    } catch (...) {
        // Counters are informative only; a provider that fails reads as zeros.
        qCInfo(lcCoreService) << "cache counters unavailable:" << errorLogText(std::current_exception());
        co_return ProviderDiagnostics{};
    }
    if (state->generation != generation) {
        co_return ProviderDiagnostics{};
    }
    co_return ProviderDiagnostics{diagnostics.memoryHits, diagnostics.diskHits, diagnostics.entries};
}

} // namespace

} // namespace service

using service::LibraryState;

LibraryService::LibraryService(std::shared_ptr<CatalogProvider> provider, Clock& clock, RandomSource& random)
    : state_(std::make_shared<LibraryState>())
{
    state_->provider = std::move(provider);
    // Only the addresses are kept, so the clock and the random source must outlive the service.
    state_->clock = &clock;
    state_->random = &random;
}

LibraryService::~LibraryService()
{
    // Tasks in flight hold the same state object, so they see the moved generation at their next
    // check. Their epochs may keep the provider alive a little longer than the reset below.
    state_->advance();
    state_->provider.reset();
}

ProviderDescriptor LibraryService::descriptor() const
{
    thread_.check("LibraryService");
    return state_->provider ? state_->provider->descriptor() : ProviderDescriptor::unconfigured();
}

bool LibraryService::isConfigured() const
{
    thread_.check("LibraryService");
    return state_->provider != nullptr;
}

std::uint64_t LibraryService::generation() const
{
    thread_.check("LibraryService");
    return state_->generation;
}

std::optional<CatalogDirectory> LibraryService::currentDirectory() const
{
    thread_.check("LibraryService");
    // Returns a copy, so what the caller holds does not change when the generation moves.
    return state_->currentDirectory;
}

void LibraryService::activate(std::shared_ptr<CatalogProvider> provider)
{
    thread_.check("LibraryService");
    state_->advance();
    // The new provider is in place before the old one is asked to cancel. That task starts running
    // at once, so code it reaches already sees the new provider and generation.
    auto old = std::exchange(state_->provider, std::move(provider));
    if (old) {
        // Nobody awaits this task; the old provider lives in it until it ends.
        service::cancelPendingRequestsOf(std::move(old));
    }
}

QCoro::Task<CatalogDirectory> LibraryService::directorySnapshot(std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::directorySnapshotTask(state_, std::move(stop));
}

QCoro::Task<std::vector<CatalogGroup>> LibraryService::groups(std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::groupsTask(state_, std::move(stop));
}

QCoro::Task<CatalogPage> LibraryService::collectionPage(CatalogGroup group, std::int64_t number, std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::collectionPageTask(state_, std::move(group), number, std::move(stop));
}

QCoro::Task<std::vector<Song>> LibraryService::songs(CatalogCollection collection, std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::songsTask(state_, std::move(collection), std::move(stop));
}

QCoro::Task<LibrarySelection> LibraryService::selection(CatalogGroup group, std::optional<QString> preferring,
                                                        std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::selectionTask(state_, std::move(group), std::move(preferring), std::move(stop));
}

QCoro::Task<ResolvedMedia> LibraryService::resolveMedia(Song song, std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::resolveMediaTask(state_, std::move(song), std::move(stop));
}

QCoro::Task<void> LibraryService::clearCache(std::stop_token stop)
{
    thread_.check("LibraryService");
    // The task starts at once, so the generation has moved by the time this call returns, before
    // the provider has finished clearing.
    return service::clearCacheTask(state_, std::move(stop));
}

QCoro::Task<ProviderDiagnostics> LibraryService::metadataStatistics()
{
    thread_.check("LibraryService");
    return service::metadataStatisticsTask(state_);
}

} // namespace ferrotune
