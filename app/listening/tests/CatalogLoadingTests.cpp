// Loading the catalogue onto the reels: the first group, the rows of each
// reel, stale answers, failures and their texts.

#include <app/listening/tests/ListeningFixture.h>

#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <core/catalog/LibraryError.h>
#include <core/library/LibraryStorage.h>
#include <core/library/Vocabulary.h>
#include <core/playback/PlaybackCommand.h>

#include <functional>

namespace ferrotune::testing {
namespace {

using Operation = FakeCatalogProvider::Operation;

class CatalogLoadingTest : public ListeningFixture {};

// Holding the directory answer freezes the load halfway, so the loading text can be read before
// any row exists. After the release the test waits for the songs, the last reel to be filled, and
// then compares all three reels, the titles and the stored group.
TEST_F(CatalogLoadingTest, GroupsFirstPageAndSongsAppearOnTheReels)
{
    start();
    provider->hold(Operation::directory);
    session->loadGroups();
    EXPECT_TRUE(state().isLoading);
    EXPECT_EQ(view->songTitle()->stringValue(), QStringLiteral("正在读取歌单…"));
    EXPECT_FALSE(view->statusIsError());
    provider->release(Operation::directory);
    ASSERT_TRUE(waitUntil([this] { return !state().isLoading && !state().songs.empty(); }));

    EXPECT_EQ(rows(view->groupWheel()), (QStringList{"Group A", "Group Folk"}));
    EXPECT_EQ(rows(view->collectionWheel()), (QStringList{"Collection a1", "Collection a2", "Collection a3"}));
    EXPECT_EQ(rows(view->songWheel()), (QStringList{"Song s1", "Song s2", "Song s3"}));
    EXPECT_EQ(state().pages.size(), 1u);
    EXPECT_FALSE(view->songWheel()->inputLocked());
    EXPECT_EQ(view->collectionTitle()->text(), QStringLiteral("Collection a1"));
    EXPECT_EQ(view->songTitle()->stringValue(), QStringLiteral("Song s1"));
    EXPECT_EQ(defaults.string(LibraryStorage::browseGroupKey(providerID)), QStringLiteral("A"));
    EXPECT_EQ(provider->calls(Operation::resolve), 0) << "loading alone never plays";
}

// Each row sets up one source of the first group and lets it compete with the weaker ones: the
// self-check, then the stored group, then the preferred one, then the first in the list. In the
// last row the stored group is A and the first group is A as well, so landing on Folk can come
// from the self-check alone.
TEST_F(CatalogLoadingTest, TheFirstGroupFollowsTheSelfCheckTheStoredGroupThenThePreferredOne)
{
    struct Case {
        const char* name;
        std::optional<QString> preferred;
        std::optional<QString> stored;
        bool selfCheck;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"nothing preferred", std::nullopt, std::nullopt, false, "A"},
        {"unknown preferred group", QStringLiteral("Jazz"), std::nullopt, false, "A"},
        {"preferred group", QStringLiteral("Folk"), std::nullopt, false, "Folk"},
        {"stored group beats preferred", QStringLiteral("Folk"), QStringLiteral("A"), false, "A"},
        {"self-check ignores the stored group", std::nullopt, QStringLiteral("A"), true, "Folk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto descriptor = FakeCatalogProvider::descriptorFor(providerID);
        descriptor.preferredGroupID = c.preferred;
        provider = std::make_shared<FakeCatalogProvider>(descriptor);
        provider->setDirectory(standardDirectory());
        provider->setDefaultSongs(makeSongs(providerID, QStringLiteral("s"), 3));
        // The previous round stored the group it landed on. Left in place, it would beat the
        // preferred group; after the first round's A, for example, the third case would get A
        // instead of Folk.
        for (const QString& key : defaults.keys()) {
            defaults.remove(key);
        }
        if (c.stored) {
            defaults.set(LibraryStorage::browseGroupKey(providerID), *c.stored);
        }
        session.reset();
        start(c.selfCheck);
        loadCatalog();
        EXPECT_EQ(state().groups.at(static_cast<std::size_t>(state().groupIndex)).id, QString::fromLatin1(c.expected));
        EXPECT_EQ(view->groupWheel()->selectedIndex(), state().groupIndex);
    }
}

// The error text holds a tag and an ampersand. The title shows a fixed sentence, statusToolTip
// keeps the raw text, and the widget's tooltip must hold the escaped form, since Qt renders a
// tooltip that looks like rich text as markup.
TEST_F(CatalogLoadingTest, AServiceErrorIsShownAsPlainTextWithARetryThatReloads)
{
    provider->setDirectory(FakeCatalogProvider::error(std::runtime_error("<b>服务</b> & 维护")));
    start();
    session->loadGroups();
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->songTitle()->stringValue(), QStringLiteral("暂时无法连接"));
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("<b>服务</b> & 维护"));
    EXPECT_TRUE(view->toolTip().contains(QStringLiteral("&lt;b&gt;"))) << "markup is shown, not rendered";
    EXPECT_TRUE(view->statusIsError());

    provider->setDirectory(standardDirectory());
    ASSERT_TRUE(view->onRetry);
    view->onRetry();
    ASSERT_TRUE(waitUntil([this] { return !state().songs.empty(); }));
    EXPECT_FALSE(view->statusIsError());
}

// Runs every combination of place, vocabulary style and error. A library error must be worded from
// the vocabulary in the style set on the view, whether it comes from loadGroups or from the cache
// clearing in refreshCatalog.
TEST_F(CatalogLoadingTest, ALibraryErrorReadsInTheChosenWordingAfterAFailedGroupListOrRefresh)
{
    struct Place {
        const char* name;
        std::function<void(std::exception_ptr)> fail;
    };
    const Place places[] = {
        {"group list",
         [this](std::exception_ptr error) {
             provider->setDirectory(std::move(error));
             session->loadGroups();
         }},
        {"refresh",
         [this](std::exception_ptr error) {
             // The catalogue has to load first: the error is set on the cache clearing that the
             // refresh performs, not on the directory.
             loadCatalog();
             provider->setClearCacheError(std::move(error));
             session->refreshCatalog();
         }},
    };
    struct Failure {
        const char* name;
        LibraryError error;
        VocabularyTerm term;
    };
    const Failure failures[] = {
        {"no provider", LibraryError::noProvider(), VocabularyTerm::chooseChefFirst},
        {"another provider's song", LibraryError::sourceMismatch(), VocabularyTerm::sourceMismatch},
    };
    for (const Place& place : places) {
        for (const VocabularyStyle style : allVocabularyStyles()) {
            for (const Failure& failure : failures) {
                SCOPED_TRACE(std::string(place.name) + ", " + toRaw(style).toStdString() + ", " + failure.name);
                // A new provider for each combination, so an error set in one round does not carry
                // into the next.
                provider = std::make_shared<FakeCatalogProvider>(FakeCatalogProvider::descriptorFor(providerID));
                provider->setDirectory(standardDirectory());
                provider->setDefaultSongs(makeSongs(providerID, QStringLiteral("s"), 3));
                session.reset();
                start();
                view->setVocabulary(ProductLexicon{style});
                place.fail(FakeCatalogProvider::error(failure.error));
                // A refresh does not report loading at once, so the wait is for the error itself.
                ASSERT_TRUE(waitUntil([this] { return view->statusIsError(); }));
                EXPECT_EQ(view->statusToolTip(), title(failure.term, style));
            }
        }
    }
}

// Both failures come from a song list that cannot be fetched, yet the texts differ: choosing group
// 1 also loads its first collection f1, and its failure is reported as a failed group, while
// choosing collection a2 reports failed songs. In both cases the reel that was turned returns to
// index 0 and the old rows stay usable.
TEST_F(CatalogLoadingTest, FailedCollectionsAndSongsPutTheReelBackAndKeepTheOldRows)
{
    start();
    loadCatalog();
    provider->setSongs(QStringLiteral("f1"), FakeCatalogProvider::error(std::runtime_error("down")));
    session->chooseGroup(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("歌单加载失败，请重试"));
    EXPECT_EQ(view->groupWheel()->selectedIndex(), 0);
    EXPECT_EQ(rows(view->collectionWheel()).first(), QStringLiteral("Collection a1"));
    EXPECT_FALSE(view->collectionWheel()->inputLocked());

    provider->setSongs(QStringLiteral("a2"), FakeCatalogProvider::error(std::runtime_error("down")));
    session->chooseCollection(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("歌曲加载失败，请重试"));
    EXPECT_EQ(view->collectionWheel()->selectedIndex(), 0);
    EXPECT_EQ(state().collectionIndex, 0);
    EXPECT_FALSE(view->songWheel()->inputLocked());

    // The retry offered after each failure loads the same choice again.
    provider->setSongs(QStringLiteral("a2"), makeSongs(providerID, QStringLiteral("back"), 2));
    ASSERT_TRUE(view->onRetry);
    view->onRetry();
    ASSERT_TRUE(waitUntil([this] { return state().collectionIndex == 1 && !state().isLoading; }));
    EXPECT_EQ(rows(view->songWheel()), (QStringList{"Song back1", "Song back2"}));
    EXPECT_EQ(view->collectionTitle()->text(), QStringLiteral("Collection a2"));
    EXPECT_FALSE(view->statusIsError());
}

// A group retry has to bring both lower reels, not just the failed song list. The songs of f1 get
// their own names, so these rows cannot be mistaken for the default songs left from group A.
TEST_F(CatalogLoadingTest, TheRetryAfterAFailedGroupLoadsThatGroup)
{
    start();
    loadCatalog();
    provider->setSongs(QStringLiteral("f1"), FakeCatalogProvider::error(std::runtime_error("down")));
    session->chooseGroup(1);
    ASSERT_TRUE(settle());
    ASSERT_EQ(view->statusToolTip(), QStringLiteral("歌单加载失败，请重试"));

    provider->setSongs(QStringLiteral("f1"), makeSongs(providerID, QStringLiteral("folk"), 3));
    ASSERT_TRUE(view->onRetry);
    view->onRetry();
    ASSERT_TRUE(waitUntil([this] { return state().groupIndex == 1 && !state().isLoading; }));
    EXPECT_EQ(rows(view->collectionWheel()), (QStringList{"Collection f1", "Collection f2"}));
    EXPECT_EQ(rows(view->songWheel()), (QStringList{"Song folk1", "Song folk2", "Song folk3"}));
    EXPECT_EQ(view->groupWheel()->selectedIndex(), 1);
    EXPECT_FALSE(view->statusIsError());
}

// The selected song is awaited on the engine first, because the landing row depends on what the
// engine holds. a3 gets a list without that song before it is chosen, while a2 keeps the default
// songs shared with a1.
TEST_F(CatalogLoadingTest, AChosenCollectionThatListsThePlayingSongLandsOnIt)
{
    start();
    loadCatalog();
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::select(1, false)).isAccepted());
    const QString playing = songID(1);
    ASSERT_TRUE(waitUntil([&] { return playback->track() && playback->track()->id() == playing; }));
    provider->setSongs(QStringLiteral("a3"), makeSongs(providerID, QStringLiteral("other"), 3));

    // a2 lists the same songs as a1: the reel lands on the one playing.
    session->chooseCollection(1);
    ASSERT_TRUE(waitUntil([this] { return state().collectionIndex == 1 && !state().isLoading; }));
    EXPECT_EQ(state().songIndex, 1);
    EXPECT_EQ(view->songWheel()->selectedIndex(), 1);
    // a3 does not list it: the first row.
    session->chooseCollection(2);
    ASSERT_TRUE(waitUntil([this] { return state().collectionIndex == 2 && !state().isLoading; }));
    EXPECT_EQ(state().songIndex, 0);
    EXPECT_EQ(view->songWheel()->selectedIndex(), 0);
    ASSERT_NE(playback->track(), nullptr);
    EXPECT_EQ(playback->track()->id(), playing) << "choosing a collection does not stop the song";
}

// The two lists differ in length, 2 rows for a2 and 4 for a3, so the row count tells which choice
// landed. With the answers held, a single waiting call shows that the second choice cancelled the
// first.
TEST_F(CatalogLoadingTest, OnlyTheLatestChoiceLandsOnTheReels)
{
    start();
    loadCatalog();
    provider->setSongs(QStringLiteral("a2"), makeSongs(providerID, QStringLiteral("two"), 2));
    provider->setSongs(QStringLiteral("a3"), makeSongs(providerID, QStringLiteral("three"), 4));
    provider->hold(Operation::songs);
    session->chooseCollection(1);
    session->chooseCollection(2);
    ASSERT_TRUE(waitUntil([this] { return provider->waiting(Operation::songs) == 1; }))
        << "the first load was cancelled";
    provider->release(Operation::songs);
    ASSERT_TRUE(settle());
    drainEvents();
    EXPECT_EQ(rows(view->songWheel()).size(), 4);
    EXPECT_EQ(state().collectionIndex, 2);
}

// The load for a2 is caught in flight and the provider replaced under it; the old provider's
// answer is then released. It carries 5 rows, so if it landed the reel would differ from the 3
// rows saved before.
TEST_F(CatalogLoadingTest, AnswersHeldAcrossAProviderChangeNeverReachTheReels)
{
    start();
    loadCatalog();
    const QStringList before = rows(view->songWheel());
    provider->setSongs(QStringLiteral("a2"), makeSongs(providerID, QStringLiteral("late"), 5));
    provider->hold(Operation::songs);
    session->chooseCollection(1);
    ASSERT_TRUE(waitUntil([this] { return provider->waiting(Operation::songs) == 1; }));

    auto other = std::make_shared<FakeCatalogProvider>(FakeCatalogProvider::descriptorFor(QStringLiteral("other")));
    catalog->activate(other);
    provider->release(Operation::songs);
    // Nothing should happen here, so there is no condition to wait for; the test lets 50 ms of
    // events pass instead.
    drainEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(rows(view->songWheel()), before);
    EXPECT_EQ(state().collectionIndex, 0);
    EXPECT_FALSE(view->statusIsError()) << "a cancelled load shows nothing";
}

// A repeated loadGroups raises rootSerial by one. Two accepted lists would each fetch the songs of
// the first collection, so a single call for a1 shows that one was discarded.
TEST_F(CatalogLoadingTest, ASecondGroupListReplacesTheFirst)
{
    start();
    provider->hold(Operation::directory);
    session->loadGroups();
    const auto firstSerial = state().rootSerial;
    session->loadGroups();
    EXPECT_EQ(state().rootSerial, firstSerial + 1);
    provider->release(Operation::directory);
    ASSERT_TRUE(waitUntil([this] { return !state().songs.empty(); }));
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(provider->songCalls(QStringLiteral("a1")), 1) << "the first list was dropped";
}

} // namespace
} // namespace ferrotune::testing
