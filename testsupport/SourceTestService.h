#pragma once

// A source service for tests, benchmarks and smoke runs: an HTTP server on
// 127.0.0.1 with a free port speaking protocol version 2 on POST /v2/rpc. It
// checks the request's headers and bearer token (401 for a wrong token),
// decodes the request, counts requests per operation and answers from a
// scripted catalogue, or misbehaves as the test scripts it.
//
// It runs on the event loop of the thread that made it, like LoopbackServer.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>
#include <service-client/connection/SourceConnectionConfiguration.h>
#include <service-protocol/messages/SourceMessages.h>
#include <testsupport/LoopbackServer.h>

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune::testing {

// What the service knows of one provider.
struct SourceTestProvider {
    ProviderDescriptor descriptor;
    // Absent: directory requests get the failure sourceFailure.
    std::optional<CatalogDirectory> directory;
    // The songs of each collection, by collection id. A song page for a
    // collection not listed here gets the failure invalidRequest.
    std::map<QString, std::vector<Song>> songs;
    // The version of every song listing; a page asked for under another
    // revision gets the failure snapshotChanged.
    QString revision = QStringLiteral("r1");
    // Resolve answers by song id; other songs get the failure sourceFailure.
    std::map<QString, ResolvedMedia> media;
};

struct SourceTestCatalogue {
    std::vector<SourceTestProvider> providers;
    std::optional<QString> defaultID;

    SourceManifest manifest() const;
    SourceTestProvider* provider(const QString& id);

    // Two providers, "alpha" (the default) and "beta", each with a small
    // directory, songs in every collection and media for every song on the
    // provider's media host ("media.<id>.test", artwork on "art.<id>.test").
    static SourceTestCatalogue sample();
    // One provider of that kind.
    static SourceTestProvider sampleProvider(const QString& id);
};

// The operations of the protocol, for counting.
enum class SourceOperationKind { manifest, directory, songPage, resolve, diagnostics, cancel };
SourceOperationKind kindOf(const SourceOperation& operation);

// One scripted misbehaviour, used for one response.
struct SourceTestFault {
    enum class Kind {
        wrongID,           // a well-formed answer to another request id
        version3,          // the right answer, marked as protocol version 3
        failure,           // a failure payload (the failure below)
        wrongPayload,      // a payload of a case no request of the client expects (success)
        malformedJSON,     // a truncated document
        htmlContentType,   // the right answer labelled "text/html"
        status204,         // 204 No Content
        status500,         // 500 with a JSON body
        redirect302,       // 302 to <base>/v2/moved, which counts any contact
        oversizedDeclared, // a Content-Length of 16 MiB + 1 and the start of a body
        oversizedStreamed, // 16 MiB + 1 bytes without a declared length
        dropMidBody,       // the head and half of the body, then the connection closes
        dropBeforeAnswer,  // the request is read, then the connection closes without an answer
        hold,              // kept until the test releases it
    };

    Kind kind;
    SourceFailure failure = SourceFailure::sourceFailure;

    static SourceTestFault of(Kind kind) { return SourceTestFault{kind, SourceFailure::sourceFailure}; }
    static SourceTestFault failing(SourceFailure failure) { return SourceTestFault{Kind::failure, failure}; }
};

class SourceTestService {
public:
    // 40 printable characters, a valid bearer token.
    static const QString defaultToken;
    // Bytes of the oversized bodies: one more than a client accepts.
    static constexpr qint64 oversizedBytes = 16777217;

    explicit SourceTestService(SourceTestCatalogue catalogue = SourceTestCatalogue::sample(),
                               QString token = defaultToken);
    ~SourceTestService();
    SourceTestService(const SourceTestService&) = delete;
    SourceTestService& operator=(const SourceTestService&) = delete;

    // "http://127.0.0.1:<port>"
    QUrl baseURL() const;
    // baseURL followed by "/v2/rpc".
    QUrl endpoint() const;
    const QString& token() const noexcept;
    // A connection to this service with its token.
    SourceConnectionConfiguration configuration() const;

    // Read at the moment each answer is built, so a test may change it
    // between requests (or while requests are held).
    SourceTestCatalogue& catalogue() noexcept;

    // Queues a fault for the next times requests of the operation (of any
    // operation when none is named); faults are used in the order queued.
    void addFault(SourceTestFault fault, std::optional<SourceOperationKind> operation = std::nullopt, int times = 1);
    void clearFaults();

    // Every request is taken up only delay after it arrived, as by a distant
    // or busy service; a held one then waits for its release as well. Set it
    // before the requests it is for: requests still waiting out an earlier
    // delay are dropped unanswered.
    void setAnswerDelay(std::chrono::milliseconds delay);

    // While holding, every accepted request waits to be answered.
    void setHolding(bool holding);
    // Requests waiting now.
    int heldCount() const;
    // Runs the event loop until at least count requests wait; false on time-out.
    bool waitForHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Answers the oldest waiting requests (all of them by default), in order,
    // from the catalogue as it is now.
    void release(int count = -1);
    // Answers the most recent waiting request.
    void releaseLatest();

    // Requests that passed the header, token and decoding checks, by operation.
    int requestCount(SourceOperationKind operation) const;
    // Every request that reached /v2/rpc, accepted or not.
    int totalRequestCount() const;
    // Requests refused with 400 or 401.
    int refusedCount() const;
    // Held requests whose client closed the connection before the answer
    // (the client cancelled them): those released since, and those waiting now.
    int abandonedCount() const;
    // Contacts of the redirect target.
    int redirectTargetContacts() const;
    // The decoded requests, in arrival order.
    const std::vector<SourceRequest>& decodedRequests() const noexcept;
    // Everything the server received, any path.
    QList<ReceivedRequest> receivedRequests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<LoopbackServer> server_; // goes first, with every connection
};

} // namespace ferrotune::testing
