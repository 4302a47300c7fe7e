#pragma once

// A catalogue provider for tests, scripted by the test: every operation
// answers a value, fails with an error, or waits (is held) until the test
// releases it. Calls are counted per operation, and song requests are
// recorded in order with their collection ids.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogProvider.h>
#include <core/catalog/CatalogValues.h>

#include <QHash>
#include <QString>

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

namespace ferrotune::testing {

class FakeCatalogProvider final : public CatalogProvider {
public:
    enum class Operation { directory, songs, resolve, cancelPendingRequests, clearCache, diagnostics };
    static constexpr std::size_t operationCount = 6;

    // What an operation does when it is not held: answer this value or throw
    // this error.
    template <typename T> using Reply = std::variant<T, std::exception_ptr>;

    explicit FakeCatalogProvider(ProviderDescriptor descriptor);
    ~FakeCatalogProvider() override;

    // A descriptor with the given id, that id as its only namespace, and the
    // media host "media.example.test".
    static ProviderDescriptor descriptorFor(const QString& id);

    // Scripts. Without a script, directory(), songs() and resolve() fail with
    // std::logic_error naming what is missing; clearCache() and
    // cancelPendingRequests() succeed; diagnostics() answers zeros.
    void setDirectory(Reply<CatalogDirectory> reply);
    void setSongs(const QString& collectionID, Reply<std::vector<Song>> reply);
    // The songs answered for every collection without a script of its own.
    void setDefaultSongs(Reply<std::vector<Song>> reply);
    void setResolve(Reply<ResolvedMedia> reply);
    // A null error lets clearCache() succeed.
    void setClearCacheError(std::exception_ptr error);
    void setDiagnostics(ProviderDiagnostics diagnostics);

    template <typename Error> static std::exception_ptr error(Error value)
    {
        return std::make_exception_ptr(std::move(value));
    }

    // While an operation is held, its calls wait after being counted. A
    // waiting call ends with CancellationError as soon as its stop token is
    // requested; otherwise release() lets every waiting call go on (resumed
    // from the event loop) with the script in force at that moment. Holding
    // cancelPendingRequests is not supported: it never waits.
    void hold(Operation operation);
    // Stops holding the operation and lets its waiting calls go on.
    void release(Operation operation);
    // The calls of the operation that are waiting now.
    std::size_t waiting(Operation operation) const;

    // How often the operation was called (held calls included).
    int calls(Operation operation) const;
    // The collection ids of every songs() call, in call order.
    const std::vector<QString>& songRequests() const;
    // How often songs() was asked for this collection.
    int songCalls(const QString& collectionID) const;

    const ProviderDescriptor& descriptor() const override;
    QCoro::Task<CatalogDirectory> directory(std::stop_token stop) override;
    QCoro::Task<std::vector<Song>> songs(CatalogCollection collection, std::stop_token stop) override;
    QCoro::Task<ResolvedMedia> resolve(Song song, std::stop_token stop) override;
    QCoro::Task<void> cancelPendingRequests() override;
    QCoro::Task<void> clearCache(std::stop_token stop) override;
    QCoro::Task<ProviderDiagnostics> diagnostics(std::stop_token stop) override;

private:
    class Gate;

    // Counts the call and waits while the operation is held.
    QCoro::Task<void> enter(Operation operation, std::stop_token stop);

    ProviderDescriptor descriptor_;
    std::optional<Reply<CatalogDirectory>> directory_;
    QHash<QString, Reply<std::vector<Song>>> songs_;
    std::optional<Reply<std::vector<Song>>> defaultSongs_;
    std::optional<Reply<ResolvedMedia>> resolve_;
    std::exception_ptr clearCacheError_;
    ProviderDiagnostics diagnostics_;
    std::array<int, operationCount> calls_{};
    std::array<std::shared_ptr<Gate>, operationCount> gates_;
    std::vector<QString> songRequests_;
};

} // namespace ferrotune::testing
