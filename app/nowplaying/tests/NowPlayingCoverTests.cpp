/*
 * Checks how the now-playing controller turns a loaded picture into a cover file, with control
 * over when each write goes on. The loader answers with a small one-colour picture, the
 * controller's write hook calls CoverWrites, and a write off the main thread is held there until
 * the test releases its address. Tests change the song while a write is held, then look at the
 * published metadata, the cover folder and the log. CoverWrites is used from two threads, so its
 * list and map are touched under one lock.
 */
#include <app/nowplaying/SystemNowPlayingController.h>
#include <app/nowplaying/tests/CoverWork.h>

#include <runtime/support/Clock.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/TestSupport.h>

#include <QDir>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ferrotune {
namespace {

using testing::makeSong;
using testing::waitUntil;

const QUrl coverOne(QStringLiteral("https://img.example/One"));
const QUrl coverTwo(QStringLiteral("https://img.example/Two"));

// The picture the loader gives for each address.
QColor colourOf(const QUrl& url)
{
    return url == coverOne ? QColor(Qt::red) : QColor(Qt::blue);
}

// The address is taken by value so that the coroutine keeps its own copy. It never suspends: the
// picture, 5 by 2 pixels in the colour of its address, is ready at once, which leaves the write as
// the step a test holds.
QCoro::Task<ArtworkImagePtr> pictureOf(QUrl url)
{
    QImage image(5, 2, QImage::Format_ARGB32);
    image.fill(colourOf(url));
    co_return std::make_shared<const ArtworkImage>(ArtworkImage{image});
}

// The cover writes as the executor starts them: which address, on which
// thread. A write off the main thread waits there until its address is let
// go; one on the main thread is only noted (waiting there would hang).
struct CoverWrites {
    void begin(const QUrl& url)
    {
        {
            // The start is noted before any waiting, so count() rises while the write is still
            // held; tests wait on that to know the write has begun.
            const std::lock_guard guard(lock);
            started.push_back({url, QThread::currentThread()});
        }
        if (QThread::currentThread() == main) {
            return;
        }
        // The lock is taken anew on each pass and dropped before yielding; held across the loop,
        // it would keep release() and count() from getting in.
        while (!everything.load()) {
            {
                const std::lock_guard guard(lock);
                if (released[url]) {
                    return;
                }
            }
            QThread::yieldCurrentThread();
        }
    }
    void release(const QUrl& url)
    {
        const std::lock_guard guard(lock);
        // The mark is not taken back, so a later write of the same address goes through without
        // another release.
        released[url] = true;
    }
    std::size_t count()
    {
        const std::lock_guard guard(lock);
        return started.size();
    }
    auto at(std::size_t index)
    {
        const std::lock_guard guard(lock);
        return started.at(index);
    }

    struct Start {
        QUrl url;
        QThread* thread;
    };
    // Set when the object is made, so it must be made on the test's own thread for begin() to tell
    // the two apart.
    QThread* const main = QThread::currentThread();
    std::mutex lock;
    std::vector<Start> started;
    std::map<QUrl, bool> released;
    std::atomic<bool> everything{false};
};

NowPlayingEngineFacts playing(const Song& song, const QUrl& cover)
{
    NowPlayingEngineFacts facts;
    facts.candidate = song;
    facts.candidateContext =
        SongBookmark(song, CatalogGroup{QStringLiteral("g"), QStringLiteral("Group")},
                     CatalogCollection{QStringLiteral("c-") + song.title, song.title, cover.toString()}, 1,
                     QStringLiteral("provider"));
    facts.installedIdentity = song.identity;
    facts.timeline = PlaybackTimeline(10, 200, {{0, 200}});
    facts.isActuallyPlaying = true;
    return facts;
}

PlaybackCommandAvailability available(const Song& song)
{
    PlaybackCommandState state;
    state.hasTrack = true;
    state.identity = song.identity;
    return PlaybackCommandAvailability(state);
}

class NowPlayingCoverTest : public ::testing::Test {
protected:
    SystemNowPlayingController::Environment environment()
    {
        SystemNowPlayingController::Environment environment;
        environment.service = std::make_unique<MprisService>(MprisService::Identity{QStringLiteral("ferrotune.covers"),
                                                                                    QStringLiteral("Ferrotune"),
                                                                                    QStringLiteral("ferrotune")},
                                                             QStringLiteral("unix:path=/nonexistent/ferrotune-bus"));
        environment.loadArtwork = [](QUrl url, const std::stop_token&) { return pictureOf(std::move(url)); };
        environment.artworkFolder = folder;
        environment.clock = &clock;
        // The hook holds its own share of the object, so a write that is still running can use it
        // whatever happens to the fixture.
        environment.beforeCoverWrite = [writes = writes](const QUrl& url) { writes->begin(url); };
        return environment;
    }

    void TearDown() override
    {
        // Comes before settling: a test that failed early may leave a write held in begin(), and
        // that write could not end by itself.
        writes->everything = true;
        testing::settleCoverWork(controller);
    }

    void show(const Song& song, const QUrl& cover)
    {
        controller.update(playing(song, cover), available(song), std::nullopt);
    }
    const MprisMetadata& published() { return controller.service().state().metadata; }
    QStringList files() const { return QDir(folder).entryList(QDir::Files); }

    testing::IsolatedHome home;
    const QString folder = home.path() + QStringLiteral("/covers");
    ManualClock clock;
    std::shared_ptr<CoverWrites> writes = std::make_shared<CoverWrites>();
    // Declared last because its initialiser calls environment(), which reads folder, clock and
    // writes; it is also destroyed before them.
    SystemNowPlayingController controller{[](const PlaybackCommand&) { return PlaybackCommandResult::accepted(); },
                                          environment()};
};

const Song firstSong = makeSong(QStringLiteral("ns"), QStringLiteral("a"));
const Song secondSong = makeSong(QStringLiteral("ns"), QStringLiteral("b"));

TEST_F(NowPlayingCoverTest, TheCoverIsWrittenOffTheMainThreadAndShowsItsSongsPicture)
{
    show(firstSong, coverOne);
    ASSERT_TRUE(waitUntil([&] { return writes->count() == 1; }));
    // Held on its way to the disk: the song is out, its cover not yet.
    EXPECT_EQ(published().title, firstSong.title);
    EXPECT_EQ(published().artUrl, std::nullopt);
    writes->release(coverOne);
    ASSERT_TRUE(waitUntil([&] { return published().artUrl.has_value(); }));

    EXPECT_NE(writes->at(0).thread, QThread::currentThread());
    EXPECT_EQ(writes->at(0).url, coverOne);
    const QImage written(published().artUrl.value_or(QUrl()).toLocalFile());
    EXPECT_EQ(written.size(), QSize(5, 2));
    EXPECT_EQ(written.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(published().title, firstSong.title);
    EXPECT_EQ(files().size(), 1);
}

TEST_F(NowPlayingCoverTest, ACoverWrittenAfterItsSongChangedIsDroppedAndTheNewSongGetsItsOwn)
{
    show(firstSong, coverOne);
    ASSERT_TRUE(waitUntil([&] { return writes->count() == 1; }));
    // The song changes while the first cover is being written.
    show(secondSong, coverTwo);
    // Only the first address is released, so the second song's own cover cannot be out yet and a
    // cover seen below would be the wrong one.
    writes->release(coverOne);
    // The second write starts once the first is done, whose answer is then
    // already on its way to the main thread.
    ASSERT_TRUE(waitUntil([&] { return writes->count() == 2; }));
    // Takes in the first write's answer; without this the check below could pass just because the
    // answer had not arrived.
    testing::drainEvents();
    EXPECT_EQ(published().artUrl, std::nullopt) << "the first song's cover was shown for the second";
    EXPECT_EQ(published().title, secondSong.title);

    writes->release(coverTwo);
    ASSERT_TRUE(waitUntil([&] { return published().artUrl.has_value(); }));
    const QString shown = published().artUrl.value_or(QUrl()).toLocalFile();
    EXPECT_EQ(QImage(shown).pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(published().title, secondSong.title);
    // The dropped cover's file goes too; only the one shown stays.
    EXPECT_TRUE(waitUntil([&] { return files() == QStringList{QFileInfo(shown).fileName()}; }))
        << files().join(u' ').toStdString();
    EXPECT_EQ(writes->at(1).url, coverTwo);
}

TEST_F(NowPlayingCoverTest, ACoverWhoseSongWentBeforeItsWriteBeganIsNeverWrittenNorLogged)
{
    testing::LogCapture log;
    show(firstSong, coverOne);
    ASSERT_TRUE(waitUntil([&] { return writes->count() == 1; }));
    // While the first cover is held on its way to the disk, the second song's
    // cover queues behind it, and its song goes before its turn comes.
    show(secondSong, coverTwo);
    testing::drainEvents();
    show(firstSong, coverOne);
    // One release serves both writes of this address: the one held now and the one asked for by
    // showing the song again.
    writes->release(coverOne);
    ASSERT_TRUE(waitUntil([&] { return published().artUrl.has_value(); }));
    testing::settleCoverWork(controller);

    // Two starts, both for the first address: the one that was held, and a new one for the song's
    // return.
    ASSERT_EQ(writes->count(), 2u);
    EXPECT_EQ(writes->at(0).url, coverOne);
    EXPECT_EQ(writes->at(1).url, coverOne) << "the second song's cover was written after its song went";
    const QString shown = published().artUrl.value_or(QUrl()).toLocalFile();
    EXPECT_EQ(QImage(shown).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(files(), QStringList{QFileInfo(shown).fileName()});
    // A cover dropped because its song went is no failure and leaves no line in the log.
    EXPECT_EQ(testing::LogCapture::lines().filter(QStringLiteral("cover not shown")), QStringList{});
}

} // namespace
} // namespace ferrotune
