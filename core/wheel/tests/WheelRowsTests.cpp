// Hidden rows and the frame of nine rows.

#include <core/wheel/WheelPhysics.h>

#include <core/wheel/tests/NonFinite.h>

#include <gtest/gtest.h>

#include <QStringList>

#include <limits>

using namespace ferrotune;

namespace {

using ferrotune::testing::kNaN;
// Typed as a full optional rather than a bare nullopt, so EXPECT_EQ can compare it with an index
// result and print it.
constexpr std::optional<std::int64_t> none = std::nullopt;

// Each title carries its own index, so the titles are all different and a row that shows the wrong
// title cannot pass by coincidence.
QStringList rowTitles(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list.append(QStringLiteral("t%1").arg(i));
    }
    return list;
}

} // namespace

TEST(WheelDisplayProjection, ConstructionTable)
{
    // The two lists are inverse maps. sourceIndices goes from display position to source row and
    // has no gaps, while displayIndices has one entry per source row, empty where that row is
    // hidden. With five rows hiding 1 and 3, display position 1 holds source row 2, and source row
    // 2 maps back to 1.
    const struct {
        const char* name;
        std::int64_t count;
        WheelIndexSet excluded;
        bool hidesExcluded;
        std::vector<std::int64_t> sourceIndices;
        std::vector<std::optional<std::int64_t>> displayIndices;
    } cases[] = {
        {"hidden rows left out", 5, {1, 3}, true, {0, 2, 4}, {0, none, 1, none, 2}},
        {"nothing hidden when not asked", 5, {1, 3}, false, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {"out-of-range exclusions are ignored", 4, {-1, 2, 7}, true, {0, 1, 3}, {0, 1, none, 2}},
        {"every row hidden", 3, {0, 1, 2}, true, {}, {none, none, none}},
        {"first and last hidden", 4, {0, 3}, true, {1, 2}, {none, 0, 1, none}},
        {"no rows", 0, {0}, true, {}, {}},
        {"negative count", -3, {}, false, {}, {}},
    };
    for (const auto& c : cases) {
        const WheelDisplayProjection projection(c.count, c.excluded, c.hidesExcluded);
        EXPECT_EQ(projection.sourceIndices(), c.sourceIndices) << c.name;
        EXPECT_EQ(projection.displayIndices(), c.displayIndices) << c.name;
    }
    EXPECT_EQ(WheelDisplayProjection(), WheelDisplayProjection(0, {}, true));
}

TEST(WheelDisplayProjection, LookupsAndProjection)
{
    // Source rows 0, 2 and 4 take display positions 0, 1 and 2. The table reads each index both
    // ways: 2 as a display position gives source row 4, but as a source row gives position 1.
    // Index 3 is empty for two reasons, being past the last display position and also a hidden
    // source row.
    const WheelDisplayProjection projection(5, {1, 3}, true);
    const struct {
        std::int64_t index;
        std::optional<std::int64_t> sourceAt;
        std::optional<std::int64_t> displayFor;
    } cases[] = {
        {-1, none, none}, {0, 0, 0}, {1, 2, none}, {2, 4, 1}, {3, none, none}, {4, none, 2}, {5, none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(projection.sourceIndex(c.index), c.sourceAt) << c.index;
        EXPECT_EQ(projection.displayIndex(c.index), c.displayFor) << c.index;
    }
    // Projecting turns a set of source rows into display positions and drops what has none: 1 is
    // hidden, 7 is outside the reel, and 2 becomes position 1.
    EXPECT_EQ(projection.project({1, 2, 7}), WheelIndexSet({1}));
    EXPECT_EQ(projection.project({-1, 0, 4}), WheelIndexSet({0, 2}));
    EXPECT_EQ(projection.project({}), WheelIndexSet());
    // With hiding off, rows 1 and 2 keep their own numbers, but 7 is still dropped because it is
    // not a row.
    EXPECT_EQ(WheelDisplayProjection(5, {1, 3}, false).project({1, 2, 7}), WheelIndexSet({1, 2}));
}

TEST(WheelFrame, ConstructionTable)
{
    // Logical numbers run on across the seam, while highlight is wrapped into the reel. The first
    // row is four below the floor of the wrapped position, not four below the highlight: 9.7 in
    // ten rows starts at 9 - 4 = 5, highlights index 0 and centres logical row 10.
    struct Expected {
        double position;
        std::optional<std::int64_t> highlight;
        std::int64_t firstLogical;
        std::optional<std::int64_t> centeredLogical;
    };
    const struct {
        const char* name;
        int count;
        double position;
        std::optional<std::int64_t> incumbent;
        Expected expected;
    } cases[] = {
        {"three titles repeat", 3, 4.2, none, {1.2, 1, -3, 1}},
        {"one title fills every row", 1, 0.3, none, {0.3, 0, -4, 0}},
        {"incumbent kept half way", 10, 3.5, 3, {3.5, 3, -1, 3}},
        {"nearest without incumbent", 10, 3.5, none, {3.5, 4, -1, 4}},
        {"incumbent lost beyond hysteresis", 10, 3.65, 3, {3.65, 4, -1, 4}},
        {"highlight across the seam", 10, 9.7, none, {9.7, 0, 5, 10}},
        {"incumbent kept near the seam", 10, 9.55, 9, {9.55, 9, 5, 9}},
        {"incumbent across the seam", 10, 0.4, 9, {0.4, 0, -4, 0}},
        {"incumbent out of range", 10, 2.1, 40, {2.1, 2, -2, 2}},
        {"position wrapped", 10, -0.25, none, {9.75, 0, 5, 10}},
        {"position not a number", 10, kNaN, none, {0, 0, -4, 0}},
        {"large reel", 10000, 9999.5, 9999, {9999.5, 9999, 9995, 9999}},
    };
    for (const auto& c : cases) {
        const QStringList values = rowTitles(c.count);
        const WheelFrame frame(values, c.position, c.incumbent, 7);
        EXPECT_EQ(frame.revision, 7) << c.name;
        EXPECT_NEAR(frame.position, c.expected.position, 1e-9) << c.name;
        EXPECT_EQ(frame.highlightedIndex, c.expected.highlight) << c.name;
        // An assertion rather than an expectation, so a wrong row count ends the test here instead
        // of going on to per-row checks that assume nine rows.
        ASSERT_EQ(frame.rows.size(), 9u) << c.name;
        std::optional<std::int64_t> centered;
        for (std::size_t i = 0; i < frame.rows.size(); ++i) {
            const WheelFrame::Row& row = frame.rows[i];
            const std::int64_t logical = c.expected.firstLogical + static_cast<std::int64_t>(i);
            EXPECT_EQ(row.logical, logical) << c.name << " row " << i;
            // The % operator keeps the sign of its left side, so the length is added before a
            // second modulo. Logical -3 in ten rows gives -3, then 7.
            EXPECT_EQ(row.index, ((logical % c.count) + c.count) % c.count) << c.name << " row " << i;
            // Distance uses the unwrapped logical number, so it grows by one from row to row even
            // over the seam: row 10 at position 9.7 is 0.3 away, not -9.7.
            EXPECT_NEAR(row.distance, static_cast<double>(logical) - c.expected.position, 1e-9) << c.name;
            EXPECT_EQ(row.title, values[row.index]) << c.name << " row " << i;
            if (row.centered) {
                // Centring must follow the logical row, not the index. With a single title all
                // nine rows have index 0, yet just one may be centred.
                EXPECT_FALSE(centered.has_value()) << c.name << ": two centred rows";
                centered = row.logical;
            }
        }
        EXPECT_EQ(centered, c.expected.centeredLogical) << c.name;
    }
}

TEST(WheelFrame, ThreeTitlesAtFourPointTwo)
{
    const QStringList values{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")};
    const WheelFrame frame(values, 4.2, none, 0);
    // 4.2 less one turn of three is 1.2, but neither has an exact binary form, so the comparison
    // allows a few units of rounding.
    EXPECT_DOUBLE_EQ(frame.position, 1.2);
    std::vector<std::int64_t> logical, index;
    QStringList shown;
    for (const auto& row : frame.rows) {
        logical.push_back(row.logical);
        index.push_back(row.index);
        shown.append(row.title);
    }
    EXPECT_EQ(logical, (std::vector<std::int64_t>{-3, -2, -1, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(index, (std::vector<std::int64_t>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(shown.join(QString()), QStringLiteral("甲乙丙甲乙丙甲乙丙"));
}

TEST(WheelFrame, EmptyAndEquality)
{
    // With no titles the position and the incumbent are both discarded, but the revision is still
    // carried through.
    const WheelFrame empty(QStringList(), 3.7, 2, 5);
    EXPECT_EQ(empty.revision, 5);
    EXPECT_EQ(empty.position, 0);
    EXPECT_EQ(empty.highlightedIndex, none);
    EXPECT_TRUE(empty.rows.empty());

    const QStringList values = rowTitles(12);
    // Twelve titles at 5.5 show rows 1 to 9 without wrapping, which decides which renamed titles
    // below can affect equality. Position 5.5 is equally far from 5 and 6, so the incumbent alone
    // settles the highlight.
    const WheelFrame frame(values, 5.5, 5, 3);
    EXPECT_EQ(frame, WheelFrame(values, 5.5, 5, 3));
    EXPECT_EQ(frame, WheelFrame(values, 17.5, 5, 3)); // the same place one turn on
    EXPECT_NE(frame, WheelFrame(values, 5.5, 5, 4));
    // At 5.3 the same rows and the same highlight result, so the position itself has to take part
    // in the comparison.
    EXPECT_NE(frame, WheelFrame(values, 5.3, 5, 3));
    EXPECT_NE(frame, WheelFrame(values, 5.5, 6, 3)); // the other neighbour keeps the highlight
    QStringList renamed = values;
    renamed[8] = QStringLiteral("renamed");
    EXPECT_NE(frame, WheelFrame(renamed, 5.5, 5, 3)); // a shown title changed
    renamed = values;
    renamed[0] = QStringLiteral("renamed");
    EXPECT_EQ(frame, WheelFrame(renamed, 5.5, 5, 3)); // row 0 is not shown
}
