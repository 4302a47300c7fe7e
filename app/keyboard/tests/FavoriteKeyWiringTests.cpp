// The favourite key in the running application: it waits while the reels
// show something the catalogue does not hold yet.
#include <app/browsing/ListeningFacts.h>
#include <app/keyboard/KeyboardShortcut.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/tests/UiTestApplication.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/wheel/WheelPicker.h>
#include <core/service/LibraryService.h>

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

class FavoriteKeyWiringTest : public testing::UiTestApplicationTest {
protected:
    void SetUp() override
    {
        launch();
        delegate->testAndSaveSourceConnection(source.configuration());
        ASSERT_TRUE(testing::waitUntil([&] { return settled(); }));
    }
    ListeningSession& listening() { return *delegate->listening(); }
    bool settled()
    {
        return delegate->listening() && !listening().state().isLoading && !listening().state().songs.empty() &&
               !listening().facts().anyWheelInMotion();
    }
    // F, as the panel hands it to the keyboard.
    bool pressFavorite() { return delegate->panel()->onPlayerKey(*makeKeyEvent({3, 0})); }
    bool anyFavourite() { return listening().favorites().hasActiveFavorites(); }
};

TEST_F(FavoriteKeyWiringTest, TheFavouriteKeyDoesNothingWhileAGroupLoadsOrARandomMoveRunsInEitherLayout)
{
    BrowsingState& state = listening().state();
    ASSERT_GE(state.groups.size(), 2u);
    struct Case {
        const char* name;
        std::function<void()> begin;
        std::function<void()> end;
    };
    const std::vector<Case> cases = {
        {"a group load",
         [&] {
             // Nothing cached: the group's collections come from the service.
             testing::StartedTask<void> cleared(delegate->catalog().clearCache({}));
             ASSERT_TRUE(cleared.wait());
             source.setHolding(true);
             listening().chooseGroup(state.groupIndex == 0 ? 1 : 0);
             ASSERT_TRUE(source.waitForHeld(1));
             ASSERT_TRUE(state.isLoading);
             ASSERT_FALSE(listening().facts().anyWheelInMotion());
         },
         [&] {
             source.setHolding(false);
             source.release();
             ASSERT_TRUE(testing::waitUntil([&] { return settled(); }));
         }},
        // The flag alone, with the reels at rest.
        {"a random move", [&] { state.isRandomizing = true; }, [&] { state.isRandomizing = false; }},
    };
    for (const Case& c : cases) {
        for (const bool expanded : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (expanded ? ", expanded" : ", compact"));
            delegate->setLayout(expanded);
            ASSERT_FALSE(anyFavourite());
            c.begin();
            EXPECT_TRUE(pressFavorite()) << "the key is still consumed";
            EXPECT_FALSE(anyFavourite());
            c.end();
            // Once the catalogue holds what the reels show, the key acts.
            EXPECT_TRUE(pressFavorite());
            EXPECT_TRUE(anyFavourite());
            pressFavorite();
            ASSERT_FALSE(anyFavourite());
        }
    }
}

} // namespace
} // namespace ferrotune
