// Token writes handed to a worker: in the order asked, with the keyring's
// refusal carried back, and against a store that is still there.
#include <platform/credentials/CredentialWriter.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrotune {
namespace {

// Each write notes its thread; the secret "slow" takes 100 ms to write, so a
// later write that overtook it would be overwritten by it.
class SlowStore final : public CredentialStore {
public:
    std::optional<QString> read(const QString& service, const QString& account) override
    {
        return inner.read(service, account);
    }
    void write(const QString& service, const QString& account, const QString& secret) override
    {
        writer = std::this_thread::get_id();
        if (secret == QStringLiteral("slow")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        inner.write(service, account, secret);
    }
    void remove(const QString& service, const QString& account) override { inner.remove(service, account); }

    InMemoryCredentialStore inner;
    std::thread::id writer;
};

const QString service = QStringLiteral("app.ferrotune.test.writer");
const QString accountA = QStringLiteral("https://a.example");
const QString accountB = QStringLiteral("https://b.example:8443");

TEST(CredentialWriter, WritesOnAWorkerInTheOrderAskedAndCarriesTheKeyringsRefusal)
{
    auto store = std::make_shared<SlowStore>();
    CredentialWriter writer(store);
    QFuture<void> writes[] = {writer.write(service, accountA, QStringLiteral("slow")),
                              writer.write(service, accountA, QStringLiteral("token-a-2")),
                              writer.write(service, accountB, QStringLiteral("token-b-1"))};
    for (QFuture<void>& write : writes) {
        write.waitForFinished();
    }
    EXPECT_EQ(store->read(service, accountA), QStringLiteral("token-a-2")) << "the later write is the one kept";
    EXPECT_EQ(store->read(service, accountB), QStringLiteral("token-b-1"));
    EXPECT_NE(store->writer, std::this_thread::get_id());

    for (const auto kind : {CredentialStoreError::Kind::locked, CredentialStoreError::Kind::failed}) {
        store->inner.setFailure(kind);
        QFuture<void> refused = writer.write(service, accountB, QStringLiteral("token-b-2"));
        try {
            refused.waitForFinished();
            ADD_FAILURE() << "a refused write finished as stored";
        } catch (const CredentialStoreError& error) {
            EXPECT_EQ(error.kind(), kind);
        }
        store->inner.setFailure(std::nullopt);
        EXPECT_EQ(store->read(service, accountB), QStringLiteral("token-b-1"));
    }
}

// What happened to a store, kept apart from it: its writes and its end.
struct StoreLog {
    std::mutex mutex;
    std::vector<QString> events;
    void add(const QString& event)
    {
        const std::lock_guard lock(mutex);
        events.push_back(event);
    }
};

class LoggedStore final : public CredentialStore {
public:
    explicit LoggedStore(std::shared_ptr<StoreLog> log) : log_(std::move(log)) {}
    ~LoggedStore() override { log_->add(QStringLiteral("gone")); }
    std::optional<QString> read(const QString&, const QString&) override { return std::nullopt; }
    void write(const QString&, const QString& account, const QString& secret) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log_->add(account + QLatin1Char(' ') + secret);
    }
    void remove(const QString&, const QString&) override {}

private:
    std::shared_ptr<StoreLog> log_;
};

// The writer and the store's owner both go while two writes wait: both still
// reach the store, which goes only once they have run.
TEST(CredentialWriter, WritesAskedForBeforeTheirOwnersGoStillReachALiveStore)
{
    auto log = std::make_shared<StoreLog>();
    QFuture<void> last;
    {
        auto store = std::make_shared<LoggedStore>(log);
        CredentialWriter writer(store);
        writer.write(service, accountA, QStringLiteral("token-a-4"));
        last = writer.write(service, accountB, QStringLiteral("token-b-4"));
    }
    last.waitForFinished();
    for (int tries = 0; tries < 200; ++tries) {
        {
            const std::lock_guard lock(log->mutex);
            if (log->events.size() == 3) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->events, (std::vector<QString>{QStringLiteral("https://a.example token-a-4"),
                                                  QStringLiteral("https://b.example:8443 token-b-4"),
                                                  QStringLiteral("gone")}));
}

} // namespace
} // namespace ferrotune
