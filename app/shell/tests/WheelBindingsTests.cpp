/*
 * Checks which actions each wheel's callbacks trigger, and in what order, once
 * bindWheelInteractions and bindWheelCommits have filled them in. The fixture supplies actions
 * that write a short text into one shared log, and plain structs stand in for the group,
 * collection and song wheels. A test calls a wheel's callback directly, then takes the log and
 * compares it whole, so an extra, absent or reordered action fails the test. No window or event
 * loop takes part.
 */
#include <app/shell/WheelBindings.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ferrotune {
namespace {

// The callbacks a wheel offers, as the wheel picker declares them.
struct FakeWheel {
    std::function<void(int)> onCommit;
    std::function<void()> onInteraction;
    std::function<void()> onToggleLock;
    std::function<void()> onNamePressBegan;
    std::function<void()> onToggleExclusion;
};

std::string name(CatalogColumn column)
{
    switch (column) {
    case CatalogColumn::group:
        return "group";
    case CatalogColumn::collection:
        return "collection";
    case CatalogColumn::track:
        return "track";
    }
    // Reached only by a value outside the three cases; the "?" then shows up in the compared text.
    return "?";
}

class WheelBindingsTest : public ::testing::Test {
protected:
    WheelBindingsTest()
    {
        actions.focusKeyboardColumn = [this](CatalogColumn column, bool indicator) {
            calls.push_back("focus " + name(column) + (indicator ? " shown" : " hidden"));
        };
        actions.unlockPlayback = [this](CatalogColumn column) { calls.push_back("unlock " + name(column)); };
        actions.beginBrowsing = [this] { calls.push_back("browse"); };
        actions.togglePlaybackLock = [this](CatalogColumn column) { calls.push_back("lock " + name(column)); };
        actions.cancelPendingPlayback = [this](bool keep) { calls.push_back(keep ? "cancel keep" : "cancel all"); };
        actions.togglePlaybackExclusion = [this](CatalogColumn column) { calls.push_back("exclude " + name(column)); };
        actions.chooseGroup = [this](std::int64_t index) { calls.push_back("group " + std::to_string(index)); };
        actions.chooseCollection = [this](std::int64_t index) {
            calls.push_back("collection " + std::to_string(index));
        };
        actions.previewSong = [this](std::int64_t index) { calls.push_back("preview " + std::to_string(index)); };
        // Both bindings are made before the test body runs, so an action called by binding itself
        // would appear in the first take().
        bindWheelInteractions(group, collection, song, actions);
        bindWheelCommits(group, collection, song, actions);
    }

    // Hands over what was logged since the last call and leaves the log empty, so each expectation
    // covers one gesture. The explicit clear is needed because a moved-from vector has no
    // guaranteed content.
    std::vector<std::string> take()
    {
        auto taken = std::move(calls);
        calls.clear();
        return taken;
    }

    FakeWheel group, collection, song;
    WheelActions actions;
    std::vector<std::string> calls;
};

TEST_F(WheelBindingsTest, EveryGestureFocusesItsColumnWithoutTheMarkThenActsOnIt)
{
    struct Row {
        FakeWheel* wheel;
        std::string column;
    };
    // The song wheel is paired with the column text "track", the name its enum value has.
    const std::vector<Row> rows = {{&group, "group"}, {&collection, "collection"}, {&song, "track"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.column);
        const std::string focus = "focus " + row.column + " hidden";
        row.wheel->onInteraction();
        EXPECT_EQ(take(), (std::vector<std::string>{focus, "unlock " + row.column, "browse"}));
        row.wheel->onToggleLock();
        EXPECT_EQ(take(), (std::vector<std::string>{focus, "lock " + row.column}));
        row.wheel->onNamePressBegan();
        EXPECT_EQ(take(), (std::vector<std::string>{focus, "cancel all"}));
        row.wheel->onToggleExclusion();
        EXPECT_EQ(take(), (std::vector<std::string>{focus, "exclude " + row.column}));
    }
}

TEST_F(WheelBindingsTest, CommitsChooseGroupsAndCollectionsAfterBrowsingAndPreviewSongs)
{
    group.onCommit(3);
    EXPECT_EQ(take(), (std::vector<std::string>{"browse", "group 3"}));
    // Index 0 is a real choice and must reach the action like any other.
    collection.onCommit(0);
    EXPECT_EQ(take(), (std::vector<std::string>{"browse", "collection 0"}));
    // The whole log must be this one entry: a song commit does not begin browsing first.
    song.onCommit(7);
    EXPECT_EQ(take(), (std::vector<std::string>{"preview 7"}));
}

TEST(WheelBindings, ActionsLeftEmptyDoNothing)
{
    FakeWheel group, collection, song;
    // Calling an empty std::function throws std::bad_function_call, which would fail this test, so
    // the bound callbacks have to check each action first.
    bindWheelInteractions(group, collection, song, WheelActions{});
    bindWheelCommits(group, collection, song, WheelActions{});
    group.onInteraction();
    collection.onToggleLock();
    song.onNamePressBegan();
    song.onToggleExclusion();
    group.onCommit(1);
    song.onCommit(1);
    SUCCEED();
}

} // namespace
} // namespace ferrotune
