// What a source or provider change leaves on the reels: the scroll gesture
// under way is dropped, and the next burst of wheel notches starts after a
// pause, timed on the events' own clock.

#include <app/listening/tests/ListeningFixture.h>

#include <app/views/wheel/WheelPicker.h>
#include <app/views/wheel/WheelScrollRouter.h>

#include <QWheelEvent>

#include <cmath>
#include <cstdint>

namespace ferrotune::testing {
namespace {

class SourceChangeResetTest : public ListeningFixture {};

TEST_F(SourceChangeResetTest, AfterTheResetTheReelsWaitForAPauseTimedOnTheEventsClock)
{
    struct Case {
        const char* name;
        // The window system's clock minus ours.
        double offset;
    };
    const Case cases[] = {
        {"the events' clock ahead of ours", 86'400},
        {"the events' clock behind ours", -900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        start();
        loadCatalog();
        WheelScrollRouter& router = view->wheelScrollRouter();
        WheelPicker* songs = view->songWheel();
        // A notch over the song reel, made now on the events' clock.
        const auto notch = [&] {
            QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            event.setTimestamp(static_cast<std::uint64_t>(std::llround((clock.uptime() + c.offset) * 1000)));
            return router.route(event, songs);
        };

        notch();
        advance(0.05);
        notch();
        ASSERT_EQ(router.owner, songs);
        advance(0.02);
        session->resetForSourceChange();
        EXPECT_FALSE(router.owner);
        loadCatalog();

        // The rest of the burst, 50 ms after the reset, moves nothing.
        advance(0.05);
        const double rested = songs->position();
        EXPECT_TRUE(notch());
        EXPECT_FALSE(router.owner);
        advance(0.3);
        EXPECT_DOUBLE_EQ(songs->position(), rested);

        // After a pause the reel under the pointer takes the next burst.
        EXPECT_TRUE(notch());
        EXPECT_EQ(router.owner, songs);
        advance(0.05);
        EXPECT_GT(songs->position(), rested);
    }
}

} // namespace
} // namespace ferrotune::testing
