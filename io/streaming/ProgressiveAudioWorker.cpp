// The thread every loader shares, and the network session each loader makes.

#include <io/streaming/ProgressiveAudioLoaderInternal.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>

#include <mutex>

namespace ferrotune::progressiveaudio {

namespace {

// Keeps no cookies and sends none.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Worker>& sharedWorker()
{
    static std::shared_ptr<Worker> worker;
    return worker;
}

// Lets the shared worker go: it ends once no loader holds it. A loader's
// owner lets it go at once and the loader ends on the worker afterwards, so
// what is queued there by now runs here, while the application object goes,
// and never beside the process's exit, which takes down the libraries' state
// those jobs use. A job may queue another: a few rounds take those too.
void releaseSharedWorker()
{
    std::shared_ptr<Worker> released;
    {
        std::lock_guard guard(sharedMutex());
        released.swap(sharedWorker());
    }
    if (!released) {
        return;
    }
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        released->queue().sync([] {});
    }
}

} // namespace

std::shared_ptr<Worker> Worker::shared()
{
    std::lock_guard guard(sharedMutex());
    std::shared_ptr<Worker>& worker = sharedWorker();
    if (!worker) {
        worker = std::make_shared<Worker>();
        // Let go while the application object goes, before the libraries'
        // own state does.
        qAddPostRoutine(releaseSharedWorker);
    }
    return worker;
}

Worker::Worker() : queue_(QStringLiteral("app.ferrotune.progressive-audio")) {}

Worker::~Worker() = default;

QNetworkAccessManager* makeSession()
{
    auto* session = new QNetworkAccessManager;
    session->setCookieJar(new NoCookieJar(session));
    session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    session->setAutoDeleteReplies(false);
    // No transfer time-out of Qt's own: a run held back while the player has
    // enough receives nothing for as long as that lasts. Silence while a run
    // wants bytes is timed by the run's idle timer.
    return session;
}

} // namespace ferrotune::progressiveaudio
