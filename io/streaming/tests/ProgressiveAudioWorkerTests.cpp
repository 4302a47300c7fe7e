// The work thread every stream shares, started ahead. In an executable of its
// own: the thread is the process's, made once, by whatever comes first.

#include "LoaderFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::testing::loaderfixture;

namespace {

// The loaders' serial queue, "app.ferrotune.progressive-audio".
constexpr const char* workThread = "ogressive-audio";

} // namespace

// The start-up's warm-up starts the shared work thread on a worker; the
// first stream, made on the main thread, finds it there and starts none.
TEST(ProgressiveAudioLoader, TheWorkThreadPreparedAheadIsTheOneTheFirstStreamUses)
{
    std::thread([] { ProgressiveAudioLoader::prepareWorker(); }).join();
    // A thread names itself once it runs.
    EXPECT_TRUE(waitUntil([] { return threadsNamed(workThread) == 1; }));

    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource));
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    EXPECT_EQ(collect(*stream.read(0, 1000)).data, resource.first(1000));
    EXPECT_EQ(threadsNamed(workThread), 1);
    std::thread([] { ProgressiveAudioLoader::prepareWorker(); }).join();
    EXPECT_EQ(threadsNamed(workThread), 1);
}
