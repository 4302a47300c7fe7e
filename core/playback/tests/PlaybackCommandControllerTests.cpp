/*
 * Checks the gate between a playback command and the code that carries it out. send asks the state
 * callback once, judges the command against that state, and calls the performer only if the state
 * allows the command; availability stops after the judgement. Application supplies both callbacks
 * and records their use, so the tests can tell a refusal by the gate from one by the performer.
 */
#include <core/service/LibraryService.h>
#include <core/playback/PlaybackCommandController.h>

#include <gtest/gtest.h>

#include <vector>

using namespace ferrotune;
using Rejection = PlaybackCommandRejection;
using Result = PlaybackCommandResult;

namespace {

// The application's side of the gate: a state it hands out, the result its
// performer answers, and a record of every call.
struct Application {
    explicit Application(PlaybackCommandState state, Result performed = Result::accepted())
        : state(std::move(state)), performed(performed)
    {
    }

    PlaybackCommandState state;
    Result performed;
    LibraryService library;
    int stateCalls = 0;
    std::vector<PlaybackCommand> performedCommands;

    // Both callbacks capture this, so the Application must stay in place and outlive the
    // controller. The tests declare it first, which destroys it last.
    PlaybackCommandController controller()
    {
        return PlaybackCommandController(
            library,
            [this] {
                // Reads the member at call time, so a test can change app.state after building the
                // controller and the next question sees it.
                ++stateCalls;
                return state;
            },
            [this](const PlaybackCommand& command) {
                performedCommands.push_back(command);
                return performed;
            });
    }
};

// A track alone is enough for next to be accepted, but not for previous, which also needs history.
PlaybackCommandState withTrack()
{
    PlaybackCommandState state;
    state.hasTrack = true;
    return state;
}

} // namespace

TEST(PlaybackCommandController, AcceptedCommandReturnsThePerformersOwnResult)
{
    // The performer may still refuse at the last moment (an excluded song).
    for (const Result performed : {Result::accepted(), Result::unavailable(Rejection::emptyScope),
                                   Result::unavailable(Rejection::staleTrack)}) {
        Application app(withTrack(), performed);
        auto controller = app.controller();
        // The state permits next in all three rounds, so a refusal here comes from the performer
        // and must come back unchanged.
        EXPECT_EQ(controller.send(PlaybackCommand::next()), performed);
        EXPECT_EQ(app.performedCommands, std::vector<PlaybackCommand>{PlaybackCommand::next()});
        EXPECT_EQ(app.stateCalls, 1);
    }
}

TEST(PlaybackCommandController, RefusedCommandIsNeverPerformed)
{
    struct Case {
        PlaybackCommandState state;
        PlaybackCommand command;
        Rejection::Kind rejection;
    };
    PlaybackCommandState busy = withTrack();
    busy.isBusy = true;
    // Same as withTrack, since hasHistory is off unless set; the name marks the reason expected in
    // the table.
    PlaybackCommandState noHistory = withTrack();
    PlaybackCommandState emptyScope = withTrack();
    emptyScope.emptyScope = true;
    // Some rows fail more than one condition and so fix which reason wins. The emptyScope state
    // has no history either, yet reports emptyScope. The seek to fraction 2 also names a song the
    // state doesn't hold, yet reports invalidPosition.
    const Case cases[] = {
        {PlaybackCommandState{}, PlaybackCommand::play(), Rejection::noContent},
        {busy, PlaybackCommand::next(), Rejection::busy},
        {noHistory, PlaybackCommand::previous(), Rejection::noHistory},
        {emptyScope, PlaybackCommand::previous(), Rejection::emptyScope},
        {withTrack(), PlaybackCommand::select(-1, false), Rejection::noContent},
        {withTrack(), PlaybackCommand::seek(PlaybackSeekPosition::fraction(2), MediaIdentity("qq", "a")),
         Rejection::invalidPosition},
        {withTrack(), PlaybackCommand::retry(), Rejection::noContent},
    };
    for (const auto& c : cases) {
        Application app(c.state);
        auto controller = app.controller();
        EXPECT_EQ(controller.send(c.command), Result::unavailable(c.rejection)) << Rejection(c.rejection).what();
        EXPECT_TRUE(app.performedCommands.empty());
        // The state is read once for a refused command too.
        EXPECT_EQ(app.stateCalls, 1);
    }
}

TEST(PlaybackCommandController, AvailabilityAsksForTheStateOnceAndPerformsNothing)
{
    Application app(withTrack());
    auto controller = app.controller();

    const PlaybackCommandAvailability availability = controller.availability();
    EXPECT_EQ(app.stateCalls, 1);
    EXPECT_EQ(availability.state, app.state);
    EXPECT_EQ(availability.result(PlaybackCommand::previous()), Result::unavailable(Rejection::noHistory));

    // Each question reads the state afresh.
    app.state.hasHistory = true;
    // History was the one thing previous lacked, so this single flag turns the answer into
    // accepted.
    EXPECT_EQ(controller.availability(PlaybackCommand::previous()), Result::accepted());
    EXPECT_EQ(app.stateCalls, 2);
    EXPECT_TRUE(app.performedCommands.empty());
}
