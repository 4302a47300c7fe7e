/*
 * Answers catalogue calls from replies a test stored beforehand. Apart from
 * cancelPendingRequests(), an operation first goes through enter(), which counts the call and
 * awaits that operation's Gate, and it reads its stored reply only after the wait. A test can
 * therefore hold an operation, start calls, change the script and release, and the waiting calls
 * see the new script. Counters and gates are arrays indexed by the operation's enumerator value.
 */
#include <testsupport/FakeCatalogProvider.h>

#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>

#include <functional>
#include <stdexcept>

namespace ferrotune::testing {

namespace {

// The enumerator's value is the index into calls_ and gates_, both operationCount long, so adding
// an operation also means raising that constant.
std::size_t slot(FakeCatalogProvider::Operation operation)
{
    return static_cast<std::size_t>(operation);
}

// Copies the value out, so the stored reply stays in place for later calls. An empty optional
// throws std::logic_error with the missing text, and a stored exception is rethrown unchanged.
template <typename T> T answer(const std::optional<FakeCatalogProvider::Reply<T>>& reply, const char* missing)
{
    if (!reply) {
        throw std::logic_error(missing);
    }
    if (const auto* error = std::get_if<std::exception_ptr>(&*reply)) {
        std::rethrow_exception(*error);
    }
    return std::get<T>(*reply);
}

} // namespace

// The calls of one operation waiting for release(). Each waiter is resumed
// once, by release() or by its stop request, whichever comes first.
class FakeCatalogProvider::Gate {
public:
    bool held = false;
    // Entries ended by a stop request stay here until openAll() empties the list, which is why
    // waitingCount() skips those that have fired.
    std::vector<std::shared_ptr<ResumeOnce>> waiters;

    void openAll()
    {
        held = false;
        // The list is taken out before anything fires, so a call that starts waiting during the
        // wake-up joins the new list instead of changing the one being iterated.
        auto woken = std::move(waiters);
        waiters.clear();
        for (auto& waiter : woken) {
            waiter->fire();
        }
    }

    std::size_t waitingCount() const
    {
        std::size_t count = 0;
        for (const auto& waiter : waiters) {
            count += waiter->fired() ? 0 : 1;
        }
        return count;
    }

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<Gate> gate, std::stop_token stop) : gate_(std::move(gate)), stop_(std::move(stop)) {}

        // A call that does not suspend still runs await_resume(), so a token stopped beforehand
        // ends in cancellation even when the gate is open.
        bool await_ready() const noexcept { return !gate_->held || stop_.stop_requested(); }

        void await_suspend(std::coroutine_handle<> handle)
        {
            auto resume = std::make_shared<ResumeOnce>(handle);
            gate_->waiters.push_back(resume);
            // Constructing the callback runs it at once if the stop came after await_ready()
            // looked, so no stop is missed. The lambda shares ownership of the waiter and stays
            // valid after openAll() drops it from the list.
            onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
                stop_, std::function<void()>([resume] { resume->fire(); }));
        }

        void await_resume()
        {
            // Unregisters the callback before the token is checked again; a call woken by
            // release() still ends as cancelled if its stop was requested by then.
            onStop_.reset();
            throwIfCancelled(stop_);
        }

    private:
        std::shared_ptr<Gate> gate_;
        std::stop_token stop_;
        std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;
    };
};

FakeCatalogProvider::FakeCatalogProvider(ProviderDescriptor descriptor) : descriptor_(std::move(descriptor))
{
    for (auto& gate : gates_) {
        gate = std::make_shared<Gate>();
    }
}

FakeCatalogProvider::~FakeCatalogProvider() = default;

ProviderDescriptor FakeCatalogProvider::descriptorFor(const QString& id)
{
    return ProviderDescriptor(id, id,
                              BrowseColumns{QStringLiteral("分组"), QStringLiteral("歌单"), QStringLiteral("歌曲")},
                              std::nullopt, std::nullopt, {QStringLiteral("media.example.test")}, {});
}

void FakeCatalogProvider::setDirectory(Reply<CatalogDirectory> reply)
{
    directory_ = std::move(reply);
}

void FakeCatalogProvider::setSongs(const QString& collectionID, Reply<std::vector<Song>> reply)
{
    songs_.insert(collectionID, std::move(reply));
}

void FakeCatalogProvider::setDefaultSongs(Reply<std::vector<Song>> reply)
{
    defaultSongs_ = std::move(reply);
}

void FakeCatalogProvider::setResolve(Reply<ResolvedMedia> reply)
{
    resolve_ = std::move(reply);
}

void FakeCatalogProvider::setClearCacheError(std::exception_ptr error)
{
    clearCacheError_ = std::move(error);
}

void FakeCatalogProvider::setDiagnostics(ProviderDiagnostics diagnostics)
{
    diagnostics_ = diagnostics;
}

void FakeCatalogProvider::hold(Operation operation)
{
    // cancelPendingRequests() does not await its gate, so a hold would have no effect; throwing
    // tells the test so.
    if (operation == Operation::cancelPendingRequests) {
        throw std::logic_error("cancelPendingRequests cannot be held");
    }
    gates_[slot(operation)]->held = true;
}

void FakeCatalogProvider::release(Operation operation)
{
    gates_[slot(operation)]->openAll();
}

std::size_t FakeCatalogProvider::waiting(Operation operation) const
{
    return gates_[slot(operation)]->waitingCount();
}

int FakeCatalogProvider::calls(Operation operation) const
{
    return calls_[slot(operation)];
}

const std::vector<QString>& FakeCatalogProvider::songRequests() const
{
    return songRequests_;
}

int FakeCatalogProvider::songCalls(const QString& collectionID) const
{
    int count = 0;
    for (const auto& id : songRequests_) {
        count += id == collectionID ? 1 : 0;
    }
    return count;
}

const ProviderDescriptor& FakeCatalogProvider::descriptor() const
{
    return descriptor_;
}

QCoro::Task<void> FakeCatalogProvider::enter(Operation operation, std::stop_token stop)
{
    // Counted before the wait, so a call that ends in cancellation counts too.
    ++calls_[slot(operation)];
    co_await Gate::Awaiter(gates_[slot(operation)], stop);
}

QCoro::Task<CatalogDirectory> FakeCatalogProvider::directory(std::stop_token stop)
{
    co_await enter(Operation::directory, stop);
    co_return answer(directory_, "no directory scripted");
}

QCoro::Task<std::vector<Song>> FakeCatalogProvider::songs(CatalogCollection collection, std::stop_token stop)
{
    songRequests_.push_back(collection.id);
    co_await enter(Operation::songs, stop);
    // Looked up after the wait, because setSongs() may change the hash while this call is
    // suspended.
    const auto found = songs_.constFind(collection.id);
    if (found != songs_.constEnd()) {
        // The optional is filled here, so answer() cannot reach its missing branch and needs no
        // text.
        co_return answer(std::optional(*found), "");
    }
    co_return answer(defaultSongs_, "no songs scripted for the collection");
}

QCoro::Task<ResolvedMedia> FakeCatalogProvider::resolve(Song, std::stop_token stop)
{
    co_await enter(Operation::resolve, stop);
    co_return answer(resolve_, "no resolved media scripted");
}

QCoro::Task<void> FakeCatalogProvider::cancelPendingRequests()
{
    ++calls_[slot(Operation::cancelPendingRequests)];
    co_return;
}

QCoro::Task<void> FakeCatalogProvider::clearCache(std::stop_token stop)
{
    co_await enter(Operation::clearCache, stop);
    // Rethrowing a null exception_ptr is undefined behaviour, so null is tested first.
    if (clearCacheError_) {
        std::rethrow_exception(clearCacheError_);
    }
}

QCoro::Task<ProviderDiagnostics> FakeCatalogProvider::diagnostics(std::stop_token stop)
{
    co_await enter(Operation::diagnostics, stop);
    co_return diagnostics_;
}

} // namespace ferrotune::testing
