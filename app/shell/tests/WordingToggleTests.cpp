// The status menu's wording toggle on the running program: the reels answer
// clicks, long presses and assistive tools at once in the new wording, and a
// library error reads in the wording chosen.

#include <app/listening/ListeningSession.h>
#include <app/shell/tests/UiTestApplication.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/wheel/tests/WheelTestSupport.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <core/library/Vocabulary.h>

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace ferrotune {
namespace {

using testing::SourceOperationKind;
using testing::SourceTestFault;
using testing::waitUntil;

class WordingToggleTest : public testing::UiTestApplicationTest {
protected:
    void SetUp() override
    {
        launch();
        delegate->showPlayer();
        ASSERT_TRUE(waitUntil([&] { return delegate->panel() && delegate->panel()->isVisible(); }));
        delegate->testAndSaveSourceConnection(source.configuration());
        ASSERT_TRUE(waitUntil([&] {
            return view().songWheel()->values().size() >= 3 && !state().isLoading && !state().isPaging &&
                   view().songWheel()->isAtRest();
        }));
        // No song ever starts: the state stays the one the reels made.
        source.addFault(SourceTestFault::of(SourceTestFault::Kind::hold), SourceOperationKind::resolve, 1000);
    }

    BrowsingState& state() { return delegate->listening()->state(); }
    WheelPicker& songs() { return *view().songWheel(); }

    void toggleWording()
    {
        const std::unique_ptr<QMenu> menu = delegate->makeStatusMenu();
        QAction* toggle = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("青梅用词")) {
                toggle = action;
            }
        }
        ASSERT_NE(toggle, nullptr);
        toggle->trigger();
    }

    // The centre of the song reel's row `offset` rows from the centre.
    std::optional<QPointF> rowCentre(int offset)
    {
        for (const WheelRow& row : songs().rows()) {
            if (!row.hidden && std::abs(row.representedDistance - offset) < 0.25) {
                return row.frame.center();
            }
        }
        return std::nullopt;
    }

    // Every row near the centre is named by the column and its title.
    void expectNamedRows()
    {
        ASSERT_FALSE(songs().accessibleRows().empty());
        for (const int slot : songs().accessibleRows()) {
            const WheelRow& row = songs().rows()[static_cast<std::size_t>(slot)];
            ASSERT_GE(row.representedIndex, 0) << "slot " << slot;
            EXPECT_EQ(songs().rowAccessibilityLabel(slot),
                      songs().columnName() + QLatin1Char(' ') + songs().values()[row.representedIndex]);
        }
    }

    bool excluded(std::int64_t index)
    {
        const auto& collection = state().collections.at(static_cast<std::size_t>(state().collectionIndex));
        return state().playbackExclusions.excludesTrack(state().songs.at(static_cast<std::size_t>(index)).identity,
                                                        collection.id);
    }

    // A click on the next row lands there and previews its song; a click on
    // the row after it, right after, moves on again; a long press on the
    // selected row toggles its exclusion.
    void clickTwiceThenHold()
    {
        const std::int64_t first = *songs().selectedIndex();
        const auto count = static_cast<std::int64_t>(songs().values().size());
        for (const std::int64_t step : {1, 2}) {
            SCOPED_TRACE(step);
            const std::int64_t target = (first + step) % count;
            const auto centre = rowCentre(1);
            ASSERT_TRUE(centre);
            testing::sendMouse(songs(), QEvent::MouseButtonPress, *centre);
            testing::sendMouse(songs(), QEvent::MouseButtonRelease, *centre);
            // The landing commits the row: the song is previewed in the header.
            ASSERT_TRUE(waitUntil([&] { return songs().isAtRest() && state().songIndex == target; }));
            EXPECT_EQ(songs().selectedIndex(), std::optional<std::int64_t>(target));
        }
        const std::int64_t selected = *songs().selectedIndex();
        const bool wasExcluded = excluded(selected);
        const auto centre = rowCentre(0);
        ASSERT_TRUE(centre);
        testing::sendMouse(songs(), QEvent::MouseButtonPress, *centre);
        ASSERT_TRUE(waitUntil([&] { return excluded(selected) != wasExcluded; }));
        testing::sendMouse(songs(), QEvent::MouseButtonRelease, *centre);
    }
};

TEST_F(WordingToggleTest, TheSongReelAnswersAtOnceAfterTheToggleAsItDidBefore)
{
    ASSERT_EQ(delegate->vocabulary().style, VocabularyStyle::restaurant);
    expectNamedRows();
    clickTwiceThenHold();

    toggleWording();
    ASSERT_EQ(delegate->vocabulary().style, VocabularyStyle::standard);
    EXPECT_EQ(songs().vocabulary().style, VocabularyStyle::standard);
    expectNamedRows();
    clickTwiceThenHold();

    toggleWording();
    ASSERT_EQ(delegate->vocabulary().style, VocabularyStyle::restaurant);
    expectNamedRows();
    clickTwiceThenHold();
}

TEST_F(WordingToggleTest, AProviderNoManifestListsReadsInTheChosenWording)
{
    for (const VocabularyStyle style : {VocabularyStyle::standard, VocabularyStyle::restaurant}) {
        SCOPED_TRACE(toRaw(style).toStdString());
        toggleWording();
        ASSERT_EQ(delegate->vocabulary().style, style);
        delegate->selectProvider(QStringLiteral("gone"));
        ASSERT_TRUE(waitUntil([&] { return view().statusIsError() && !state().isLoading; }));
        const QString chooseFirst = title(VocabularyTerm::chooseChefFirst, style);
        EXPECT_EQ(view().statusToolTip(), chooseFirst);
        EXPECT_EQ(view().songTitle()->stringValue(), chooseFirst);
        delegate->selectProvider(QStringLiteral("alpha"));
        ASSERT_TRUE(waitUntil([&] { return !songs().values().isEmpty() && !state().isLoading; }));
    }
}

} // namespace
} // namespace ferrotune
