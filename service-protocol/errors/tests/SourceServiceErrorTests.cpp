/*
 * Pins down the names of the failures, the texts shown to the user, and equality together with
 * hashing. The tests loop over one shared list, kAllFailures, so a failure left out of it goes
 * unchecked by those loops.
 */
#include <service-protocol/errors/SourceServiceError.h>

#include <gtest/gtest.h>

#include <unordered_set>

using namespace ferrotune;

namespace {

// Same order as texts in the first test, which pairs the two by index.
const SourceFailure kAllFailures[] = {
    SourceFailure::invalidRequest,
    SourceFailure::unknownProvider,
    SourceFailure::sourceFailure,
    SourceFailure::cancelled,
    SourceFailure::busy,
    SourceFailure::versionMismatch,
    SourceFailure::snapshotChanged,
};

} // namespace

TEST(SourceFailure, TextsAreTheCaseNamesAndNothingElseReads)
{
    const char* texts[] = {"invalidRequest", "unknownProvider", "sourceFailure",  "cancelled",
                           "busy",           "versionMismatch", "snapshotChanged"};
    for (std::size_t i = 0; i < std::size(kAllFailures); ++i) {
        EXPECT_EQ(toRaw(kAllFailures[i]), QLatin1String(texts[i]));
        EXPECT_EQ(sourceFailureFromRaw(QLatin1String(texts[i])), kAllFailures[i]);
    }
    // Near misses: an empty text, a changed capital, a trailing space, and "rejected", which names
    // a Kind and not a failure.
    for (const char* other : {"", "Busy", "busy ", "unknown", "rejected", "timeout"}) {
        EXPECT_EQ(sourceFailureFromRaw(QLatin1String(other)), std::nullopt) << other;
    }
}

TEST(SourceServiceError, MessagesAreTheUserVisibleTexts)
{
    // The text shared by unavailable, invalidResponse and the six rejections other than
    // unknownProvider.
    const QString retry = QStringLiteral("音源暂时连接不上，请重试");
    EXPECT_EQ(SourceServiceError::rejected(SourceFailure::unknownProvider).description(),
              QStringLiteral("这位主厨暂时无法提供歌单"));
    EXPECT_EQ(SourceServiceError::incompatibleVersion().description(),
              QStringLiteral("音源服务与播放器版本不匹配，请检查服务地址和版本"));
    EXPECT_EQ(SourceServiceError::unavailable().description(), retry);
    EXPECT_EQ(SourceServiceError::invalidResponse().description(), retry);
    for (SourceFailure failure : kAllFailures) {
        if (failure != SourceFailure::unknownProvider) {
            EXPECT_EQ(SourceServiceError::rejected(failure).description(), retry) << toRaw(failure).toStdString();
        }
    }
    EXPECT_STREQ(SourceServiceError::rejected(SourceFailure::busy).what(), "rejected(busy)");
    EXPECT_STREQ(SourceServiceError::invalidResponse().what(), "invalidResponse");
}

TEST(SourceServiceError, EqualByCaseAndRejectedFailure)
{
    std::vector<SourceServiceError> all = {SourceServiceError::unavailable(), SourceServiceError::invalidResponse(),
                                           SourceServiceError::incompatibleVersion()};
    for (SourceFailure failure : kAllFailures) {
        all.push_back(SourceServiceError::rejected(failure));
    }
    std::unordered_set<std::size_t> hashes;
    // Ten errors, three plain and seven rejections, are compared in both orders and with
    // themselves, 100 pairs in all.
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = 0; j < all.size(); ++j) {
            EXPECT_EQ(all[i] == all[j], i == j) << all[i].what() << " vs " << all[j].what();
        }
        hashes.insert(std::hash<SourceServiceError>{}(all[i]));
    }
    // Equal counts mean that no two hashes collide. The number passed to std::hash<int> is 0 * 16
    // + 4 + 1 = 5 for rejected(busy); rejections span 1 to 7, and the other kinds give 16, 32 and
    // 48.
    EXPECT_EQ(hashes.size(), all.size());
    EXPECT_EQ(SourceServiceError::rejected(SourceFailure::busy).failure(), SourceFailure::busy);
    // unavailable stores invalidRequest internally, which failure() must not let out.
    EXPECT_EQ(SourceServiceError::unavailable().failure(), std::nullopt);
}
