/*
 * Checks a phase machine that reacts to events and a function that lays titles out in rows around
 * a selection. One table drives each event from each listed phase and expects either a full move,
 * with its message and a single change notice, or no effect at all. Two further tests cover direct
 * phase moves and a listener that moves the flow again while it is being notified. Every case
 * builds its own flow, so nothing carries over from one to the next.
 */
#include <app/sources/SourceWelcomeFlow.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using Phase = SourceWelcomeFlow::Phase;

// The table test takes its starting points from this list, and connectionRemoved uses it as its
// full set of allowed phases. A phase missing here would go untested without any failure.
constexpr Phase allPhases[] = {Phase::player, Phase::welcome, Phase::authenticating, Phase::loadingCatalog,
                               Phase::catalogUnavailable, Phase::ready, Phase::revealing};

TEST(SourceWelcomeFlow, EachEventMovesOnlyFromItsPhases)
{
    using Event = void (SourceWelcomeFlow::*)();
    // An event acts only from the phases in `from`. From any other phase it has to leave phase,
    // message and listener alone, so a new transition needs its phase added here.
    const struct {
        const char* name;
        Event event;
        std::vector<Phase> from;
        Phase to;
        QString message;
    } events[] = {
        {"beginImport", &SourceWelcomeFlow::beginImport,
         {Phase::welcome, Phase::authenticating, Phase::loadingCatalog, Phase::catalogUnavailable, Phase::ready,
          Phase::revealing},
         Phase::authenticating, QStringLiteral("正在连接音源…")},
        {"cancelImport", &SourceWelcomeFlow::cancelImport, {Phase::authenticating}, Phase::welcome,
         QStringLiteral("今天，听点什么？")},
        {"importFailed", &SourceWelcomeFlow::importFailed, {Phase::authenticating}, Phase::welcome,
         QStringLiteral("未能连接，请检查地址和凭证")},
        {"importSucceeded", &SourceWelcomeFlow::importSucceeded,
         {Phase::welcome, Phase::authenticating, Phase::loadingCatalog, Phase::catalogUnavailable, Phase::ready,
          Phase::revealing},
         Phase::loadingCatalog, QStringLiteral("正在准备歌单…")},
        {"connectionRemoved", &SourceWelcomeFlow::connectionRemoved,
         std::vector<Phase>(std::begin(allPhases), std::end(allPhases)), Phase::welcome,
         QStringLiteral("今天，听点什么？")},
        {"beginCatalogLoad", &SourceWelcomeFlow::beginCatalogLoad,
         {Phase::catalogUnavailable, Phase::ready, Phase::revealing}, Phase::loadingCatalog,
         QStringLiteral("正在准备歌单…")},
        {"catalogUnavailable", &SourceWelcomeFlow::catalogUnavailable, {Phase::loadingCatalog},
         Phase::catalogUnavailable, QStringLiteral("歌单暂时没准备好，请重试")},
        {"retryCatalog", &SourceWelcomeFlow::retryCatalog, {Phase::catalogUnavailable}, Phase::loadingCatalog,
         QStringLiteral("正在准备歌单…")},
        {"catalogReady", &SourceWelcomeFlow::catalogReady, {Phase::loadingCatalog}, Phase::ready,
         QStringLiteral("准备开席")},
    };
    for (const auto& e : events) {
        for (const Phase start : allPhases) {
            SCOPED_TRACE(::testing::Message() << e.name << " from phase " << static_cast<int>(start));
            SourceWelcomeFlow flow;
            flow.setPhase(start);
            // Read after the set-up move, so that an ignored event is compared with what the flow
            // said just before it.
            const QString before = flow.message();
            int changes = 0;
            // Attached after setPhase, because that move notifies too and would make the count 2
            // instead of 1.
            flow.changed = [&] { ++changes; };
            (flow.*e.event)();
            const bool moves = std::find(e.from.begin(), e.from.end(), start) != e.from.end();
            EXPECT_EQ(flow.phase(), moves ? e.to : start);
            EXPECT_EQ(flow.message(), moves ? e.message : before);
            // An event that leads back to its own starting phase still counts as a move:
            // beginImport from authenticating must notify once.
            EXPECT_EQ(changes, moves ? 1 : 0);
        }
    }
}

TEST(SourceWelcomeFlow, StartsAtThePlayerWithTheGreetingAndDirectMovesKeepTheMessage)
{
    SourceWelcomeFlow flow;
    EXPECT_EQ(flow.phase(), Phase::player);
    EXPECT_EQ(flow.message(), QStringLiteral("今天，听点什么？"));
    flow.setPhase(Phase::welcome);
    // The failed import leaves a message that differs from the greeting. Without it, the check
    // below could not tell a kept message from one reset by setPhase.
    flow.beginImport();
    flow.importFailed();
    std::vector<Phase> seen;
    flow.changed = [&] { seen.push_back(flow.phase()); };
    flow.setPhase(Phase::ready);
    EXPECT_EQ(flow.message(), QStringLiteral("未能连接，请检查地址和凭证"));
    EXPECT_EQ(seen, std::vector<Phase>{Phase::ready});
}

TEST(SourceWelcomeFlow, AListenerThatSendsAnotherEventReenters)
{
    SourceWelcomeFlow flow;
    flow.setPhase(Phase::loadingCatalog);
    std::vector<Phase> seen;
    // catalogReady calls this with ready, and the setPhase inside calls it again with revealing
    // before the first call returns. The second call fails the condition, which ends the
    // recursion.
    flow.changed = [&] {
        seen.push_back(flow.phase());
        if (flow.phase() == Phase::ready) {
            flow.setPhase(Phase::revealing);
        }
    };
    flow.catalogReady();
    EXPECT_EQ(seen, (std::vector<Phase>{Phase::ready, Phase::revealing}));
    EXPECT_EQ(flow.phase(), Phase::revealing);
}

TEST(WelcomeRevealRows, NineTitlesAroundTheSelectionWithItSeventh)
{
    std::vector<QString> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(QString::number(i));
    }
    const auto rows = [](std::initializer_list<int> indices) {
        std::vector<QString> titles;
        for (const int i : indices) {
            titles.push_back(QString::number(i));
        }
        return titles;
    };
    // Row k holds the title at (selected + k - 6) modulo the count. With 20 titles and selection
    // 0, row 0 is -6, which wraps to 14, row 6 is 0 and row 8 is 2.
    EXPECT_EQ(welcomeRevealRows(twenty, 0), rows({14, 15, 16, 17, 18, 19, 0, 1, 2}));
    EXPECT_EQ(welcomeRevealRows(twenty, 10), rows({4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(welcomeRevealRows(twenty, 19), rows({13, 14, 15, 16, 17, 18, 19, 0, 1}));
    const std::vector<QString> two{QStringLiteral("a"), QStringLiteral("b")};
    // A list shorter than nine repeats: row 0 is 1 - 6 = -5, which wraps to index 1, "b", and the
    // titles alternate from there, with "b" again on row 6.
    EXPECT_EQ(welcomeRevealRows(two, 1), (std::vector<QString>{"b", "a", "b", "a", "b", "a", "b", "a", "b"}));
    // No titles, no selection or an index outside the list gives no rows at all. Index 20 is the
    // first one past the end of twenty titles, so it is not wrapped to 0.
    EXPECT_TRUE(welcomeRevealRows({}, 0).empty());
    EXPECT_TRUE(welcomeRevealRows(twenty, std::nullopt).empty());
    EXPECT_TRUE(welcomeRevealRows(twenty, 20).empty());
    EXPECT_TRUE(welcomeRevealRows(twenty, -1).empty());
}

} // namespace
} // namespace ferrotune
