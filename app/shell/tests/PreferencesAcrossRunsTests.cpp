// What the user changes of the listening and the experience (the listening
// scope, the random strategy, hidden excluded rows, the system's scroll
// momentum, favourites) over the whole application object: it comes back
// when the program ends and starts again over the same home, and the
// self-check modes keep all of it out of the user's own preferences.

#include <app/engine/Playback.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/tests/SmokeSourceApplication.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/library/Favorites.h>
#include <core/library/LibraryStorage.h>
#include <core/policy/ListeningScope.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/TestSupport.h>

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <ostream>

namespace ferrotune {
namespace {

// The preferences as the running program applies them.
struct AppliedPreferences {
    ListeningScope scope = ListeningScope::all;
    RandomStrategy strategy = RandomStrategy::classic;
    bool hidesExcluded = false;
    bool systemMomentum = true;
    // The ids of the favourite songs, in stored order.
    QStringList favourites;

    bool operator==(const AppliedPreferences&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const AppliedPreferences& p)
    {
        return out << "{scope " << toRaw(p.scope).toStdString() << ", strategy " << toRaw(p.strategy).toStdString()
                   << ", hides excluded " << p.hidesExcluded << ", system momentum " << p.systemMomentum
                   << ", favourites " << p.favourites.join(QLatin1Char(' ')).toStdString() << "}";
    }
};

// Read from the program, its reels included: a preference that comes back
// but does not reach the reels is not restored.
AppliedPreferences applied(AppDelegate& app)
{
    AppliedPreferences p;
    p.scope = app.listening()->state().scope;
    p.strategy = app.randomStrategy();
    p.hidesExcluded = app.hidesExcludedContent();
    p.systemMomentum = app.usesSystemMomentum();
    for (const SongBookmark& favourite : app.favorites().snapshot().tracks) {
        p.favourites.push_back(favourite.song.id());
    }
    PlayerWindowView& view = *app.windowView();
    for (WheelPicker* wheel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        EXPECT_EQ(wheel->hidesExcluded(), p.hidesExcluded) << wheel->columnName().toStdString();
        EXPECT_EQ(wheel->usesSystemMomentum(), p.systemMomentum) << wheel->columnName().toStdString();
    }
    return p;
}

// Changes every preference the way the user does: the favourite and scope
// buttons, and the status menu's toggles. The favourite is the song on the
// reels, or the given song when no catalogue is shown.
void changeEveryPreference(AppDelegate& app, const SongBookmark& otherwise)
{
    PlayerWindowView& view = *app.windowView();
    if (app.listening()->favorites().favoriteTarget()) {
        view.onFavorite();
    } else {
        app.listening()->favorites().toggleFavorite(CatalogColumn::track, otherwise);
    }
    view.onScope();
    app.toggleLessRepetition();
    app.toggleExcludedVisibility();
    app.toggleSystemMomentum();
}

class PreferencesAcrossRuns : public testing::SmokeSourceApplicationTest {
protected:
    PreferencesAcrossRuns() : SmokeSourceApplicationTest(20) {}

    // The song the favourite button acts on.
    QString favouriteTarget() const
    {
        const auto target = delegate->listening()->favorites().favoriteTarget();
        return target ? target->bookmark.song.id() : QString();
    }
};

TEST_F(PreferencesAcrossRuns, WhatTheUserChangedComesBackWhenTheProgramStartsAgain)
{
    ASSERT_NO_FATAL_FAILURE(launch(LaunchOptions{}));
    ASSERT_NO_FATAL_FAILURE(connectSource());
    EXPECT_EQ(applied(*delegate), AppliedPreferences{}) << "a first start";
    const QString favourite = favouriteTarget();
    ASSERT_FALSE(favourite.isEmpty());

    changeEveryPreference(*delegate, {});
    const AppliedPreferences changed{ListeningScope::favorites, RandomStrategy::lessRepetition, true, false,
                                     {favourite}};
    ASSERT_EQ(applied(*delegate), changed);
    testing::endApplication(delegate);

    // The stored source connects again by itself, and the scope comes back
    // with it.
    ASSERT_NO_FATAL_FAILURE(launch(LaunchOptions{}));
    ASSERT_TRUE(testing::waitUntil([&] { return catalogueShown(); }));
    EXPECT_EQ(applied(*delegate), changed);
}

// The standard suite's file as it lies on disk.
struct FileState {
    bool exists = false;
    QByteArray bytes;
    ino_t inode = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileState&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const FileState& f)
    {
        if (!f.exists) {
            return out << "no file";
        }
        return out << f.bytes.size() << " bytes, inode " << f.inode << ", modified at " << f.modifiedNanoseconds
                   << " ns:\n"
                   << f.bytes.toStdString();
    }

    static FileState of(const QString& path)
    {
        FileState state;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            return state;
        }
        QFile file(path);
        state.exists = file.open(QIODevice::ReadOnly);
        state.bytes = file.readAll();
        state.inode = info.st_ino;
        state.modifiedNanoseconds = std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        return state;
    }
};

struct SelfCheckCase {
    const char* name;
    bool uiTest;
    // With the source connected and a song played (the smoke mode would
    // start its whole run once a source is there).
    bool connects;
    // The user's own suite holds a value under every key the program
    // writes, one it never writes itself; else there is no such file.
    bool standardSuiteExists;

    friend std::ostream& operator<<(std::ostream& out, const SelfCheckCase& c) { return out << c.name; }
};

class SelfCheckPreferences : public PreferencesAcrossRuns, public ::testing::WithParamInterface<SelfCheckCase> {};

TEST_P(SelfCheckPreferences, NothingTheRunChangesReachesTheStandardSuite)
{
    const SelfCheckCase& c = GetParam();
    const QString standardFile = JsonFilePreferencesStore().filePath();
    if (c.standardSuiteExists) {
        JsonFilePreferencesStore standard;
        for (const char* key : {listeningScopeStorageKey, ListeningPolicy::legacyScopeKey, randomStrategyStorageKey,
                                AppDelegate::hidesExcludedKey, AppDelegate::momentumKey, LibraryStorage::favoritesKey}) {
            ASSERT_TRUE(standard.setString(QString::fromLatin1(key), QStringLiteral("the user's own")));
        }
        ASSERT_TRUE(standard.flush());
    }
    const FileState before = FileState::of(standardFile);
    ASSERT_EQ(before.exists, c.standardSuiteExists);

    LaunchOptions options;
    options.uiTestMode = c.uiTest;
    options.smokeMode = !c.uiTest;
    options.muted = true;
    ASSERT_NO_FATAL_FAILURE(launch(options));
    if (c.connects) {
        ASSERT_NO_FATAL_FAILURE(connectSource());
        Playback& engine = *delegate->playback();
        ASSERT_TRUE(delegate->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
        ASSERT_TRUE(testing::waitUntil([&] { return engine.isActuallyPlaying(); }, std::chrono::seconds(20)));
        delegate->sendPlaybackCommand(PlaybackCommand::pause());
    }
    const SongBookmark elsewhere(testing::makeSong(QStringLiteral("indie"), QStringLiteral("elsewhere")),
                                 testing::makeGroup(QStringLiteral("Folk")),
                                 testing::makeCollection(QStringLiteral("folk-001")), 1, QStringLiteral("indie"));
    const QString favourite = c.connects ? favouriteTarget() : elsewhere.song.id();
    ASSERT_FALSE(favourite.isEmpty());

    changeEveryPreference(*delegate, elsewhere);
    const AppliedPreferences changed{ListeningScope::favorites, RandomStrategy::lessRepetition, true, false,
                                     {favourite}};
    EXPECT_EQ(applied(*delegate), changed) << "the run changed them";
    testing::endApplication(delegate);

    EXPECT_EQ(FileState::of(standardFile), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, SelfCheckPreferences,
                         ::testing::Values(SelfCheckCase{"InterfaceTestPlaying", true, true, true},
                                           SelfCheckCase{"SmokeBeforeAnySource", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ferrotune
