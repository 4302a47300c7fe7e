/*
 * Checks what a reel shows, reports and offers to accessibility clients for given titles,
 * selection, favourites and exclusions. Each test makes a picker from a fresh WheelBed and
 * configures it with the titles, the selected source index, the favourite indices and the excluded
 * indices, in that order. The bed counts frames and lock toggles, collects the committed indices
 * and moves time on with advance. Source indices count the configured titles and shown rows count
 * what is left after hiding, so the two differ once exclusions are hidden.
 */
#include "WheelTestSupport.h"

#include <core/library/Vocabulary.h>

#include <QAccessible>

#include <gtest/gtest.h>

using namespace ferrotune;
using ferrotune::testing::numberedTitles;
using ferrotune::testing::WheelBed;

namespace {

// With five titles a selection of 9 becomes the last index 4, and -3 becomes 0. Without titles
// there is no index to clamp to, so the selection is empty rather than 0. Configuring is not a
// user's choice and must leave the commits empty.
TEST(WheelPickerModelTests, ConfigureClampsTheSelectionIntoTheTitles)
{
    struct Case {
        int count;
        std::int64_t selected;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases{{5, 2, 2}, {5, 9, 4}, {5, -3, 0}, {0, 0, std::nullopt}, {0, 4, std::nullopt}};
    for (const Case& entry : cases) {
        WheelBed bed;
        auto picker = bed.make();
        picker->configure(numberedTitles(entry.count), entry.selected, {}, {});
        EXPECT_EQ(picker->sourceSelection(), entry.expected) << entry.count << " " << entry.selected;
        EXPECT_EQ(picker->selectedIndex(), entry.expected);
        // Position is measured in rows, so at rest it equals the selected index; an empty reel
        // still reports 0.
        EXPECT_DOUBLE_EQ(picker->position(), static_cast<double>(entry.expected.value_or(0)));
        EXPECT_TRUE(bed.commits.empty());
    }
}

// The nine rows stay in place without titles and are hidden instead, so code that walks rows() has
// to look at the hidden flag.
TEST(WheelPickerModelTests, EmptyReelShowsNoRowsAndTakesNoFocus)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure({}, 0, {}, {});
    ASSERT_TRUE(picker->snapshot().has_value());
    EXPECT_TRUE(picker->snapshot()->glyphs.empty());
    for (const WheelRow& row : picker->rows()) {
        EXPECT_TRUE(row.hidden);
    }
    EXPECT_FALSE(picker->acceptsFirstResponder());
    EXPECT_EQ(picker->renderedRowCount(), 9);
    EXPECT_TRUE(picker->accessibleRows().empty());
}

// The reel wraps around, so its single title repeats on all nine rows. The three accessible ones
// are the centre and its direct neighbours.
TEST(WheelPickerModelTests, OneTitleFillsEveryRow)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure({QStringLiteral("Only")}, 0, {}, {});
    const QStringList staged = picker->stagedTitlesForTest();
    EXPECT_EQ(staged.size(), 9);
    EXPECT_EQ(staged.count(QStringLiteral("Only")), 9);
    EXPECT_EQ(picker->accessibleRows().size(), 3u);
}

// Hiding 2 and 4 out of five titles leaves 0, 1 and 3 as shown rows 0, 1 and 2. The source
// selection 2 is remembered although its row is hidden, while the selected indices are empty and
// the position falls back to 0.
TEST(WheelPickerModelTests, HiddenExcludedSelectionLeavesNoVisibleSelection)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->setHidesExcluded(true);
    picker->configure(numberedTitles(5), 2, {3}, {2, 4});
    EXPECT_EQ(picker->displayValues(), (QStringList{"Title 0", "Title 1", "Title 3"}));
    EXPECT_EQ(picker->sourceSelection(), 2);
    EXPECT_FALSE(picker->visibleSelectedIndex().has_value());
    // Accepts either no highlight at all or one on shown row 0, where the reel rests; a highlight
    // on another row fails.
    EXPECT_FALSE(picker->highlightedIndex().has_value() && picker->snapshot()->model.highlightedIndex != 0);
    EXPECT_DOUBLE_EQ(picker->position(), 0);
    EXPECT_FALSE(picker->selectedIndex().has_value());
    // The favourite is projected onto its shown row.
    EXPECT_EQ(picker->favoriteIndices(), (WheelIndexSet{2}));

    // Hiding changes with the exclusions: showing row 2 again selects it.
    picker->setExcludedIndices({4});
    // Shown rows are now 0, 1, 2 and 3, so shown row and source index agree. The remembered source
    // selection makes this work without configuring again.
    EXPECT_EQ(picker->visibleSelectedIndex(), 2);
    EXPECT_EQ(picker->selectedIndex(), 2);
}

// Synchronizing during a landing on 5 drops that landing and puts the reel on 3 at once.
TEST(WheelPickerModelTests, SynchronizeKeepsTheReelAndJumpsWithoutCommit)
{
    WheelBed bed;
    auto picker = bed.make();
    const QStringList titles = numberedTitles(8);
    picker->configure(titles, 1, {}, {});
    picker->commitVisibleSelection(5, std::nullopt);
    bed.advance(0.1);
    // Makes sure there is a landing under way to interrupt; otherwise the checks below would prove
    // nothing.
    ASSERT_FALSE(picker->isAtRest());

    picker->synchronize(titles, 3, {}, {});
    EXPECT_TRUE(picker->isAtRest());
    EXPECT_EQ(picker->selectedIndex(), 3);
    EXPECT_DOUBLE_EQ(picker->position(), 3);
    // One second is longer than a landing takes, so a commit left over from the dropped landing
    // would show up here.
    bed.advance(1);
    EXPECT_TRUE(bed.commits.empty());

    // At rest with the same selection only the styles change.
    const std::int64_t revision = picker->dataRevision();
    picker->synchronize(titles, 3, {3}, {});
    EXPECT_EQ(picker->dataRevision(), revision + 1);
    EXPECT_EQ(picker->favoriteTitlesForTest(), QStringList{"Title 3"});
    EXPECT_DOUBLE_EQ(picker->position(), 3);
}

// A render call and a selection of the row already selected leave the frame count alone, and a
// real change adds exactly one frame.
TEST(WheelPickerModelTests, UnchangedStateIsNotRenderedAgain)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(6), 2, {}, {});
    const int frames = bed.frames;
    picker->renderVisibleRows();
    picker->select(2);
    EXPECT_EQ(bed.frames, frames);
    picker->select(3);
    EXPECT_EQ(bed.frames, frames + 1);
}

// The moves add up to 0.5, 0.55 and 0.65 rows past row 3. Rounding to the nearest row would
// already give 4 at 3.55, but the highlight holds its row beyond the midpoint, which keeps it from
// flickering between two rows there.
TEST(WheelPickerModelTests, HighlightKeepsItsRowWithinSixTenthsOfARow)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(10), 3, {}, {});
    picker->move(0.5 * WheelPicker::rowHeight);
    EXPECT_EQ(picker->highlightedIndex(), 3);
    picker->move(0.05 * WheelPicker::rowHeight);
    EXPECT_EQ(picker->highlightedIndex(), 3);
    picker->move(0.1 * WheelPicker::rowHeight);
    EXPECT_EQ(picker->highlightedIndex(), 4);
}

// The value text joins the states of the centred row: selected or locked first, then favourite or
// excluded. Row 2 is the favourite and row 3 the excluded one, so selecting 3 swaps the second
// part.
TEST(WheelPickerModelTests, AccessibilityTextsFollowTheCentredRow)
{
    WheelBed bed;
    auto picker = bed.make();
    EXPECT_EQ(picker->accessibilityLabel(), QStringLiteral("分组拨轮"));
    picker->configure(numberedTitles(6), 2, {2}, {3});
    EXPECT_EQ(picker->accessibilityValue(), QStringLiteral("已选中，已收藏"));
    // Qt owns the interface it returns, so the test must not delete it.
    QAccessibleInterface* reel = QAccessible::queryAccessibleInterface(picker.get());
    ASSERT_NE(reel, nullptr);
    EXPECT_EQ(reel->text(QAccessible::Name), QStringLiteral("分组拨轮"));
    EXPECT_EQ(reel->text(QAccessible::Value), QStringLiteral("已选中，已收藏"));

    // The expected words are read from a default lexicon, so the test holds as long as the picker
    // starts with the same wording.
    const ProductLexicon words;
    picker->setRangeLocked(true);
    EXPECT_EQ(picker->accessibilityValue(),
              QStringLiteral("已") + words[VocabularyTerm::lock] + QStringLiteral("，已收藏"));
    picker->select(3);
    EXPECT_EQ(picker->accessibilityValue(), QStringLiteral("已") + words[VocabularyTerm::lock] +
                                                QStringLiteral("，已") + words[VocabularyTerm::exclude]);
    EXPECT_EQ(picker->exclusionActionName(),
              words[VocabularyTerm::exclude] + QStringLiteral(" / ") + words[VocabularyTerm::unexclude]);
    picker->setAllowsRangeActions(false);
    EXPECT_TRUE(picker->exclusionActionName().isEmpty());

    picker->setColumnName(QStringLiteral("歌曲"));
    EXPECT_EQ(picker->accessibilityLabel(), QStringLiteral("歌曲拨轮"));
    for (const int slot : picker->accessibleRows()) {
        EXPECT_TRUE(picker->rowAccessibilityLabel(slot).startsWith(QStringLiteral("歌曲 Title ")));
    }
}

// With row 2 centred, the reel's children are rows 1, 2 and 3 in that order. The same reel
// interface is used throughout, while its children are fetched anew after each turn.
TEST(WheelPickerModelTests, RowsNearTheCentreAreTheReelsAccessibleButtons)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(6), 2, {2}, {3});
    int exclusionToggles = 0;
    picker->onToggleExclusion = [&] { ++exclusionToggles; };
    QAccessibleInterface* reel = QAccessible::queryAccessibleInterface(picker.get());
    ASSERT_NE(reel, nullptr);
    const ProductLexicon words;
    const QString excluded = QStringLiteral("已") + words[VocabularyTerm::exclude];

    struct Expected {
        QString name;
        QString value;
        bool selected;
    };
    // An ASSERT in a lambda returns from the lambda alone: a wrong child count skips the remaining
    // row checks, but the test itself goes on.
    const auto expectRows = [&](const std::vector<Expected>& expected) {
        ASSERT_EQ(reel->childCount(), static_cast<int>(expected.size()));
        for (int i = 0; i < reel->childCount(); ++i) {
            SCOPED_TRACE(i);
            QAccessibleInterface* row = reel->child(i);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->role(), QAccessible::Button);
            EXPECT_EQ(row->text(QAccessible::Name), expected[i].name);
            EXPECT_EQ(row->text(QAccessible::Value), expected[i].value);
            EXPECT_EQ(row->state().selected, expected[i].selected);
            EXPECT_FALSE(row->state().invisible);
            EXPECT_EQ(row->parent(), reel);
            EXPECT_EQ(reel->indexOfChild(row), i);
        }
    };
    expectRows({{QStringLiteral("分组 Title 1"), QString(), false},
                {QStringLiteral("分组 Title 2"), QStringLiteral("已选中，已收藏"), true},
                {QStringLiteral("分组 Title 3"), excluded, false}});

    // Each row acts on itself: the exclusion action only on the selection.
    const auto perform = [&](int child) {
        auto* actions = reel->child(child)->actionInterface();
        ASSERT_NE(actions, nullptr);
        // The action is listed on unselected rows too; performing it there simply has no effect,
        // as perform(0) shows.
        ASSERT_TRUE(actions->actionNames().contains(picker->exclusionActionName()));
        actions->doAction(picker->exclusionActionName());
    };
    perform(0);
    EXPECT_EQ(exclusionToggles, 0);
    perform(1);
    EXPECT_EQ(exclusionToggles, 1);

    // The children follow the reel as it turns.
    picker->select(3);
    expectRows({{QStringLiteral("分组 Title 2"), QStringLiteral("已收藏"), false},
                {QStringLiteral("分组 Title 3"), QStringLiteral("已选中，") + excluded, true},
                {QStringLiteral("分组 Title 4"), QString(), false}});
    // The description is the bare title, without the column name that the accessible name puts in
    // front.
    EXPECT_EQ(reel->child(1)->text(QAccessible::Description), QStringLiteral("Title 3"));

    // A press on a row acts as a click: on the selected row it toggles the
    // lock, on another it turns the reel there. The reel's own actions act
    // on its centred row.
    reel->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(bed.lockToggles, 1);
    QAccessibleActionInterface* reelActions = reel->actionInterface();
    ASSERT_NE(reelActions, nullptr);
    ASSERT_TRUE(reelActions->actionNames().contains(picker->exclusionActionName()));
    reelActions->doAction(picker->exclusionActionName());
    EXPECT_EQ(exclusionToggles, 2);
    reel->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Longer than the 0.28 s landing, so the turn to Title 4 has been committed by now.
    bed.advance(0.5);
    EXPECT_EQ(picker->selectedIndex(), 4);
    ASSERT_FALSE(bed.commits.empty());
    EXPECT_EQ(bed.commits.back(), 4);
    EXPECT_EQ(bed.lockToggles, 1);

    picker->configure({}, 0, {}, {});
    EXPECT_EQ(reel->childCount(), 0);
}

// The limit of 1.6 rows is exclusive. Moving 0.4 from row 3 centres the reel at 3.4, where row 5
// is 1.6 away and left out while row 2 at 1.4 counts. At 3.5 rows 2 and 5 are both 1.5 away, which
// makes four children instead of three.
TEST(WheelPickerModelTests, AccessibleRowsAreThoseLessThanOneAndSixTenthsRowsFromTheCentre)
{
    struct Case {
        const char* name;
        std::int64_t selected;
        double rowsMoved;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"a row 1.6 below is not one", 3, 0.4, {"分组 Title 2", "分组 Title 3", "分组 Title 4"}},
        {"a row 1.6 above is not one", 4, -0.4, {"分组 Title 3", "分组 Title 4", "分组 Title 5"}},
        {"rows 1.5 away on both sides are", 3, 0.5, {"分组 Title 2", "分组 Title 3", "分组 Title 4", "分组 Title 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WheelBed bed;
        auto picker = bed.make();
        picker->configure(numberedTitles(10), c.selected, {}, {});
        picker->move(c.rowsMoved * WheelPicker::rowHeight);
        QAccessibleInterface* reel = QAccessible::queryAccessibleInterface(picker.get());
        ASSERT_NE(reel, nullptr);
        QStringList names;
        for (int i = 0; i < reel->childCount(); ++i) {
            names.append(reel->child(i)->text(QAccessible::Name));
        }
        EXPECT_EQ(names, c.expected);
    }
}

TEST(WheelPickerModelTests, LabelsChangeInOneFrameAndStylesComeFromTheCache)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(4), 0, {}, {});
    // Read after configuring, so the first build of the titles is already counted.
    const std::int64_t builds = picker->titleBuildsForTest();
    picker->move(WheelPicker::rowHeight);
    // A turn of one row reuses the four cached titles.
    EXPECT_EQ(picker->titleBuildsForTest(), builds);

    const int frames = bed.frames;
    picker->refreshLabels({"A", "B", "C", "D"});
    EXPECT_EQ(bed.frames, frames + 1);
    EXPECT_TRUE(picker->stagedTitlesForTest().contains("B"));
    // The old wording must not linger in a cached title once the labels are replaced.
    EXPECT_FALSE(picker->stagedTitlesForTest().contains("Title 1"));
    // A list of another length changes nothing.
    picker->refreshLabels({"X"});
    EXPECT_EQ(picker->values(), (QStringList{"A", "B", "C", "D"}));
}

} // namespace
