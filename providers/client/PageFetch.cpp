// The page fetch: a fresh page file answers at once; otherwise one download
// per path, shared by every caller, whose result is written to the page file
// once.

#include "IndieClientState.h"

#include <core/urls/RemoteURLPolicy.h>
#include <providers/cache/PageFiles.h>
#include <providers/site/IndieSite.h>
#include <providers/site/IndieSourceError.h>
#include <providers/texts/ProviderTexts.h>

#include <QStringDecoder>

#include <exception>

namespace ferrotune::indie {

namespace {

// The body of a shared download: it uses only what it is given and touches
// no client state.
QCoro::Task<QString> download(std::shared_ptr<BoundedHTTPClient> http, QUrl baseURL, QString path,
                              std::stop_token stop)
{
    const QUrl url(baseURL.toString(QUrl::FullyEncoded) + path, QUrl::StrictMode);
    if (!url.isValid()) {
        throw RemoteRequestError(RemoteRequestError::Kind::disallowedURL);
    }
    const RemoteURLPolicy policy(QSet<QString>{baseURL.host()});
    const QSet<QString> types{QStringLiteral("text/html")};
    const QByteArray body = co_await http->data(IndieSite::pageRequest(url), policy, maximumPageBytes, types, stop);
    // The decoder replaces malformed bytes and goes on, so its error flag has to be read after
    // decoding to refuse the page.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        throw IndieSourceError::invalidPage(texts::providers::encodingInvalid());
    }
    co_return text;
}

} // namespace

QCoro::Task<QString> page(StatePtr state, QString path, bool forceNetwork, std::stop_token stop)
{
    throwIfCancelled(stop);
    if (state->persistPageCache && !forceNetwork) {
        if (auto text = PageFiles::freshText(state->directory, path, state->clock.now())) {
            co_return QString(*text);
        }
    }
    // Taken before the wait and compared after it, so that a change of epoch in between makes this
    // call end as cancelled.
    const std::int64_t epoch = state->cacheEpoch;
    const QUuid subscriber = QUuid::createUuid();
    auto request = state->pending.find(path);
    if (request == state->pending.end()) {
        auto run = [http = state->http, baseURL = state->baseURL, path](std::stop_token downloadStop) {
            // The arguments are taken by value, so the coroutine's frame still owns them after
            // this lambda has returned.
            return download(http, baseURL, path, std::move(downloadStop));
        };
        PageRequest started{QUuid::createUuid(), SharedTask<QString>::start(std::move(run)), {}, false};
        request = state->pending.insert_or_assign(path, std::move(started)).first;
    }
    // Each caller adds its own id, which both throws and the return below hand to releasePage.
    request->second.subscribers.insert(subscriber);
    // Copied out because the map may change during the wait, after which the iterator can no
    // longer be relied on.
    const QUuid requestID = request->second.id;
    const SharedTask<QString> task = request->second.task;

    std::optional<QString> text;
    std::exception_ptr failure;
    // A failure is kept and rethrown later, so that this caller is released first.
    try {
        text.emplace(co_await waitForSharedTask(task, stop));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        state->releasePage(path, requestID, subscriber);
        std::rethrow_exception(failure);
    }
    // Looked up afresh: the entry may be gone, or a newer request may stand under the same path.
    // The id tells that one from the request waited for here.
    const auto current = state->pending.find(path);
    if (stop.stop_requested() || state->cacheEpoch != epoch || current == state->pending.end() ||
        current->second.id != requestID) {
        state->releasePage(path, requestID, subscriber);
        throw CancellationError{};
    }
    // The flag is set before the write. With three callers on one request, the first to resume
    // stores the text and the other two skip it.
    if (state->persistPageCache && !current->second.persisted) {
        current->second.persisted = true;
        PageFiles::store(state->directory, path, *text, state->clock.now());
    }
    state->releasePage(path, requestID, subscriber);
    co_return QString(*text);
}

} // namespace ferrotune::indie
