/*
 * Plays a source service over loopback HTTP and answers from a catalogue the test can edit. A
 * request goes through receive(), which checks its headers and decodes it, takes a matching fault
 * from the queue and then either parks it or passes it to answer(). There payloadFor() builds the
 * right answer from the catalogue, and the fault spoils it in content, HTTP form or connection.
 * Parked requests reach answer() later, through release() or releaseLatest(). The route handlers
 * and the public methods share one State, which must outlive the server whose handlers point to
 * it.
 */
#include <testsupport/SourceTestService.h>

#include <runtime/json/Json.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/TestSupport.h>

#include <QUuid>

#include <algorithm>
#include <variant>

namespace ferrotune::testing {

namespace {

const QByteArray kJSON = "application/json";

// How many times the request carries the header (names compared without case).
int occurrences(const ReceivedRequest& request, const QByteArray& name)
{
    // receive() asks for exactly one of each header it checks, so a header sent twice is refused
    // even when its value is right.
    return static_cast<int>(std::count_if(request.headers.begin(), request.headers.end(), [&](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    }));
}

} // namespace

const QString SourceTestService::defaultToken = QStringLiteral("ferrotune-loopback-token-0123456789abcdef");

SourceManifest SourceTestCatalogue::manifest() const
{
    SourceManifest manifest;
    for (const SourceTestProvider& provider : providers) {
        manifest.providers.push_back(provider.descriptor);
    }
    // Copied without a check against the list, so the manifest can name a default that no provider
    // has.
    manifest.defaultID = defaultID;
    return manifest;
}

SourceTestProvider* SourceTestCatalogue::provider(const QString& id)
{
    // The first match wins if two providers share an id. The pointer leads into the vector, so
    // adding or removing providers can invalidate it.
    for (SourceTestProvider& provider : providers) {
        if (provider.descriptor.id == id) {
            return &provider;
        }
    }
    return nullptr;
}

SourceTestProvider SourceTestCatalogue::sampleProvider(const QString& id)
{
    SourceTestProvider provider;
    // The fourth argument repeats the id of the first directory entry built below: for "alpha"
    // both are "alpha-g1".
    provider.descriptor =
        ProviderDescriptor(id, QStringLiteral("Provider ") + id,
                           BrowseColumns{QStringLiteral("分类"), QStringLiteral("期刊"), QStringLiteral("歌曲")},
                           id + QStringLiteral("-g1"), std::nullopt, {QStringLiteral("media.%1.test").arg(id)},
                           {QStringLiteral("art.%1.test").arg(id)});
    const QString g1 = id + QStringLiteral("-g1");
    const QString g2 = id + QStringLiteral("-g2");
    const QString c1 = id + QStringLiteral("-c1");
    const QString c2 = id + QStringLiteral("-c2");
    const QString c3 = id + QStringLiteral("-c3");
    provider.directory = makeDirectory({{g1, {c1, c2}}, {g2, {c3}}});
    // Counts down over the collections: 3 for c1, 2 for c2 and 1 for c3, so each listing has a
    // different length.
    int count = 3;
    for (const QString& collection : {c1, c2, c3}) {
        provider.songs[collection] = makeSongs(id, collection + QStringLiteral("-s"), count--);
    }
    for (const auto& [collection, songs] : provider.songs) {
        for (const Song& song : songs) {
            // Keyed by the full song id, which is what the resolve branch of payloadFor() looks
            // up, while the URL uses the item id. The host is the media host given in the
            // descriptor above.
            provider.media[song.id()] = ResolvedMedia{
                QUrl(QStringLiteral("https://media.%1.test/%2.mp3").arg(id, song.identity.itemID())), std::nullopt};
        }
    }
    return provider;
}

SourceTestCatalogue SourceTestCatalogue::sample()
{
    SourceTestCatalogue catalogue;
    catalogue.providers.push_back(sampleProvider(QStringLiteral("alpha")));
    catalogue.providers.push_back(sampleProvider(QStringLiteral("beta")));
    catalogue.defaultID = QStringLiteral("alpha");
    return catalogue;
}

SourceOperationKind kindOf(const SourceOperation& operation)
{
    // Relies on the enumerators standing in the same order as the alternatives of the operation's
    // variant. Reordering or inserting on one side only would still compile, but counts and faults
    // would go to the wrong operation.
    return static_cast<SourceOperationKind>(operation.value().index());
}

struct SourceTestService::State {
    struct Scripted {
        SourceTestFault fault;
        // Empty matches a request of any operation.
        std::optional<SourceOperationKind> operation;
    };
    // A request waiting for release, with the fault it drew on arrival. Keeping both means that
    // release neither decodes again nor uses up another fault.
    struct Held {
        ExchangePtr exchange;
        SourceRequest request;
        std::optional<SourceTestFault> fault;
    };

    SourceTestCatalogue catalogue;
    QString token;
    QUrl baseURL;
    std::deque<Scripted> faults;
    bool holding = false;
    std::deque<Held> held;
    std::map<SourceOperationKind, int> counts;
    // Each request counted here ends up either in refused or in one entry of counts.
    int total = 0;
    int refused = 0;
    // Only held requests already released; abandonedCount() adds those still waiting.
    int abandoned = 0;
    int redirectContacts = 0;
    std::vector<SourceRequest> decoded;

    void receive(const ExchangePtr& exchange)
    {
        ++total;
        const ReceivedRequest& request = exchange->request();
        // Checked before everything else, so a request with both a wrong token and a wrong content
        // type gets 401, not 400.
        if (occurrences(request, "Authorization") != 1 ||
            request.header("Authorization") != "Bearer " + token.toUtf8()) {
            refuse(exchange, 401);
            return;
        }
        // The values must match exactly: "application/json; charset=utf-8" is refused as well.
        if (request.method != "POST" || occurrences(request, "Content-Type") != 1 ||
            request.header("Content-Type") != kJSON || occurrences(request, "Connection") != 1 ||
            request.header("Connection") != "close") {
            refuse(exchange, 400);
            return;
        }
        std::optional<SourceRequest> decodedRequest;
        // The decoder reports a bad body by throwing. Such a request counts as refused, adds to no
        // operation's count and uses up no fault.
        try {
            decodedRequest.emplace(decodeSourceRequest(request.body));
        } catch (...) {
            refuse(exchange, 400);
            return;
        }
        const SourceOperationKind kind = kindOf(decodedRequest->operation);
        ++counts[kind];
        // Recorded before the hold branch below, which moves the request away.
        decoded.push_back(*decodedRequest);
        // The fault is drawn on arrival, even if the answer is held. Faults therefore follow the
        // order of arrival, not that of release.
        std::optional<SourceTestFault> fault = takeFault(kind);
        if (holding || (fault && fault->kind == SourceTestFault::Kind::hold)) {
            held.push_back(Held{exchange, std::move(*decodedRequest), fault});
            return;
        }
        answer(exchange, *decodedRequest, fault);
    }

    void answerHeld(const Held& held)
    {
        // Must be read before answer(), which may itself close the connection.
        if (!held.exchange->isConnected()) {
            ++abandoned;
        }
        std::optional<SourceTestFault> fault = held.fault;
        if (fault && fault->kind == SourceTestFault::Kind::hold) {
            fault.reset();
        }
        answer(held.exchange, held.request, fault);
    }

    void refuse(const ExchangePtr& exchange, int status)
    {
        ++refused;
        HeaderList headers{{"Content-Type", kJSON}};
        // HTTP wants a 401 to name the authentication scheme.
        if (status == 401) {
            headers.append(std::pair<QByteArray, QByteArray>("WWW-Authenticate", "Bearer"));
        }
        exchange->respond(status, R"({"error":"refused"})", headers);
    }

    std::optional<SourceTestFault> takeFault(SourceOperationKind kind)
    {
        // Takes the first entry that fits and leaves earlier ones that don't. With a fault for
        // resolve queued before one for any operation, a directory request takes the second, and
        // the first goes on waiting for a resolve.
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (!it->operation || *it->operation == kind) {
                // Copied out first, because erase() destroys the entry.
                SourceTestFault fault = it->fault;
                faults.erase(it);
                return fault;
            }
        }
        return std::nullopt;
    }

    SourcePayload payloadFor(const SourceRequest& request)
    {
        // Manifest, diagnostics and cancel are answered before the provider lookup, so they need
        // no provider id. For the others, a missing id and an unknown one give the same failure.
        const SourceOperation::Case& operation = request.operation.value();
        if (std::holds_alternative<SourceOperation::Manifest>(operation)) {
            return SourcePayload::manifest(catalogue.manifest());
        }
        if (std::holds_alternative<SourceOperation::Diagnostics>(operation)) {
            return SourcePayload::diagnostics(ProviderDiagnostics{});
        }
        if (std::holds_alternative<SourceOperation::Cancel>(operation)) {
            return SourcePayload::success();
        }
        SourceTestProvider* provider = request.providerID ? catalogue.provider(*request.providerID) : nullptr;
        if (!provider) {
            return SourcePayload::failure(SourceFailure::unknownProvider);
        }
        if (std::holds_alternative<SourceOperation::Directory>(operation)) {
            return provider->directory ? SourcePayload::directory(*provider->directory)
                                       : SourcePayload::failure(SourceFailure::sourceFailure);
        }
        if (const auto* page = std::get_if<SourceOperation::SongPage>(&operation)) {
            const SourceSongPageQuery& query = page->query;
            const auto songs = provider->songs.find(query.collection.id);
            if (!query.isValid() || songs == provider->songs.end()) {
                return SourcePayload::failure(SourceFailure::invalidRequest);
            }
            // A query without a revision accepts whatever listing is current.
            if (query.revision && *query.revision != provider->revision) {
                return SourcePayload::failure(SourceFailure::snapshotChanged);
            }
            const auto total = static_cast<std::int64_t>(songs->second.size());
            // Both ends are clamped to the listing. With 3 songs, offset 2 and limit 5 give first
            // 2 and last 3, so one song; offset 10 gives 3 and 3, an empty page that still reports
            // offset 10 and total 3.
            const std::int64_t first = std::min(query.offset, total);
            const std::int64_t last = std::min(first + query.limit, total);
            SourceSongPage answer;
            answer.items.assign(songs->second.begin() + first, songs->second.begin() + last);
            answer.offset = query.offset;
            answer.total = total;
            answer.revision = provider->revision;
            return SourcePayload::songPage(std::move(answer));
        }
        // Resolve is the one case left. An operation added to the protocol needs its own branch
        // above, or std::get throws here.
        const auto& resolve = std::get<SourceOperation::Resolve>(operation);
        const auto media = provider->media.find(resolve.song.id());
        return media != provider->media.end() ? SourcePayload::media(media->second)
                                              : SourcePayload::failure(SourceFailure::sourceFailure);
    }

    void answer(const ExchangePtr& exchange, const SourceRequest& request, std::optional<SourceTestFault> fault)
    {
        using Kind = SourceTestFault::Kind;
        SourceResponse response(request.id, payloadFor(request));
        // No fault is treated as hold, which has no case in the switch below and so gets the plain
        // answer. In the failure branch the fault is therefore known to be set.
        const Kind kind = fault ? fault->kind : Kind::hold;
        if (kind == Kind::wrongID) {
            response.id = QUuid::createUuid();
        } else if (kind == Kind::failure) {
            response.payload = SourcePayload::failure(fault->failure);
        } else if (kind == Kind::wrongPayload) {
            response.payload = SourcePayload::success();
        }
        QByteArray body = encodeSourceResponse(response);
        if (kind == Kind::version3) {
            Json document = parseJson(body);
            document["version"] = 3;
            body = serializeJson(document);
        }

        // Faults that changed only the response or its encoding (wrongID, failure, wrongPayload,
        // version3) have done their work by now and leave through the default case as an ordinary
        // 200.
        switch (kind) {
        case Kind::malformedJSON:
            exchange->respond(200, body.left(body.size() / 2), {{"Content-Type", kJSON}});
            return;
        case Kind::htmlContentType:
            exchange->respond(200, body, {{"Content-Type", "text/html"}});
            return;
        case Kind::status204:
            exchange->respond(204, {}, {{"Content-Type", kJSON}});
            return;
        case Kind::status500:
            exchange->respond(500, body, {{"Content-Type", kJSON}});
            return;
        case Kind::redirect302:
            // The path must match the route set in the constructor, or contacts go uncounted.
            exchange->respond(302, {}, {{"Location", baseURL.toEncoded() + "/v2/moved"}});
            return;
        case Kind::oversizedDeclared:
            // Only the declared length is too large; the body sent is the ordinary answer.
            exchange->writeHead(200, {{"Content-Type", kJSON}, {"Content-Length", QByteArray::number(oversizedBytes)}});
            exchange->writeBody(body);
            exchange->end();
            return;
        case Kind::oversizedStreamed: {
            QByteArray padded = body;
            // JSON allows trailing spaces, so the text stays valid and only its size is wrong. A
            // body of 200 bytes gets 16777017 spaces.
            padded.append(QByteArray(oversizedBytes - body.size(), ' '));
            exchange->writeHead(200, {{"Content-Type", kJSON}, {"Connection", "close"}});
            exchange->writeBody(padded);
            exchange->end();
            return;
        }
        case Kind::dropBeforeAnswer:
            exchange->dropConnection();
            return;
        case Kind::dropMidBody:
            // Declares the full length but sends half, so the client can tell the body was cut
            // short. With malformedJSON the response itself is complete and only the JSON breaks
            // off.
            exchange->writeHead(200, {{"Content-Type", kJSON}, {"Content-Length", QByteArray::number(body.size())}});
            exchange->writeBody(body.left(body.size() / 2));
            exchange->dropConnection();
            return;
        default:
            exchange->respond(200, body, {{"Content-Type", kJSON}});
            return;
        }
    }
};

SourceTestService::SourceTestService(SourceTestCatalogue catalogue, QString token)
    : state_(std::make_shared<State>()), server_(std::make_unique<LoopbackServer>(LoopbackServer::Options{
                                             LoopbackServer::Security::http, std::nullopt, std::nullopt}))
{
    state_->catalogue = std::move(catalogue);
    state_->token = std::move(token);
    state_->baseURL = server_->url(QString());
    // This call is what sets up the /v2/rpc route; without it the service would have no handler
    // there.
    setAnswerDelay(std::chrono::milliseconds::zero());
    // The handler keeps a plain pointer to the State. That holds because state_ is declared before
    // server_ and so is destroyed after it.
    server_->route("/v2/moved", [state = state_.get()](ExchangePtr exchange) {
        ++state->redirectContacts;
        exchange->respond(200, "{}", {{"Content-Type", kJSON}});
    });
}

SourceTestService::~SourceTestService() = default;

QUrl SourceTestService::baseURL() const
{
    return state_->baseURL;
}

QUrl SourceTestService::endpoint() const
{
    return server_->url(QStringLiteral("/v2/rpc"));
}

const QString& SourceTestService::token() const noexcept
{
    return state_->token;
}

SourceConnectionConfiguration SourceTestService::configuration() const
{
    return SourceConnectionConfiguration(state_->baseURL.toString(), state_->token);
}

SourceTestCatalogue& SourceTestService::catalogue() noexcept
{
    return state_->catalogue;
}

void SourceTestService::addFault(SourceTestFault fault, std::optional<SourceOperationKind> operation, int times)
{
    // Each use is an entry of its own, so times 2 serves two requests. Zero or less queues
    // nothing.
    for (int i = 0; i < times; ++i) {
        state_->faults.push_back(State::Scripted{fault, operation});
    }
}

void SourceTestService::clearFaults()
{
    // Held requests keep the fault they have already drawn.
    state_->faults.clear();
}

void SourceTestService::setAnswerDelay(std::chrono::milliseconds delay)
{
    // The delay runs before receive(), so a request still waiting it out is in none of the State's
    // counters and has drawn no fault.
    server_->route("/v2/rpc",
                   responses::afterDelay(delay, [state = state_.get()](ExchangePtr exchange) { state->receive(exchange); }));
}

void SourceTestService::setHolding(bool holding)
{
    // Turning this off releases nothing. Requests already held wait for release(), and newer ones
    // may be answered ahead of them.
    state_->holding = holding;
}

int SourceTestService::heldCount() const
{
    return static_cast<int>(state_->held.size());
}

bool SourceTestService::waitForHeld(int count, std::chrono::milliseconds timeout)
{
    // Requests whose client has gone still count as held until they are released.
    return waitUntil([&] { return heldCount() >= count; }, timeout);
}

void SourceTestService::release(int count)
{
    // Fixed before the loop and capped at what is waiting: release(5) with 2 held answers 2.
    int remaining = count < 0 ? heldCount() : std::min(count, heldCount());
    while (remaining-- > 0) {
        // Taken off the queue before it is answered, so abandonedCount() can't count it both as
        // waiting and as released.
        State::Held next = std::move(state_->held.front());
        state_->held.pop_front();
        state_->answerHeld(next);
    }
}

void SourceTestService::releaseLatest()
{
    if (state_->held.empty()) {
        return;
    }
    // With A, B and C held, this answers C, and a later release() answers A and then B, which lets
    // a test make answers overtake each other.
    State::Held latest = std::move(state_->held.back());
    state_->held.pop_back();
    state_->answerHeld(latest);
}

int SourceTestService::requestCount(SourceOperationKind operation) const
{
    // Looks up without inserting; an operation not seen yet counts as 0.
    const auto found = state_->counts.find(operation);
    return found == state_->counts.end() ? 0 : found->second;
}

int SourceTestService::totalRequestCount() const
{
    return state_->total;
}

int SourceTestService::refusedCount() const
{
    return state_->refused;
}

int SourceTestService::abandonedCount() const
{
    int waiting = 0;
    for (const State::Held& held : state_->held) {
        // On release such a request moves from this sum to state_->abandoned, so the total stays
        // the same.
        waiting += held.exchange->isConnected() ? 0 : 1;
    }
    return state_->abandoned + waiting;
}

int SourceTestService::redirectTargetContacts() const
{
    return state_->redirectContacts;
}

const std::vector<SourceRequest>& SourceTestService::decodedRequests() const noexcept
{
    // Refers to the live list, which grows with later requests; references to its elements may not
    // survive that.
    return state_->decoded;
}

QList<ReceivedRequest> SourceTestService::receivedRequests() const
{
    return server_->requests();
}

} // namespace ferrotune::testing
