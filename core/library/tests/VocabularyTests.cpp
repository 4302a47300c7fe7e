/*
 * Fixes the product's wording in its two styles, the way the chosen style is stored, and the way
 * it shapes error texts. Expected names and labels stand here as literals, so changing a wording,
 * a raw name or the order of terms means changing this table too. The style tests save and restore
 * through an InMemoryPreferencesStore, and the error tests hand exceptions to
 * userFacingDescription once per style.
 */
#include <core/library/Vocabulary.h>

#include <core/catalog/LibraryError.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace ferrotune {
namespace {

// Holds pointers to string literals, so the table needs no QString construction at start-up. The
// term test reads the name as Latin-1 and the two labels as UTF-8, since the labels are Chinese
// text.
struct ExpectedTerm {
    const char* name;
    const char* restaurant;
    const char* standard;
};

// The full wording, in the order the terms are listed.
const ExpectedTerm expectedTerms[] = {
    {"welcome", "欢迎光临", "播放器"},
    {"preferences", "来点什么", "播放偏好"},
    {"application", "谢谢惠顾", "应用"},
    {"layout", "装潢", "显示模式"},
    {"expandedLayout", "米其林", "全部模式"},
    {"compactLayout", "茶记", "精简模式"},
    {"chef", "主厨", "音乐平台"},
    {"scrollFeel", "手感", "滚动手感"},
    {"systemMomentum", "原汤汁", "系统惯性"},
    {"customMomentum", "秘制汁", "自定义惯性"},
    {"exclusions", "忌口", "屏蔽项显示"},
    {"randomStyle", "点菜", "随机算法"},
    {"classicRandom", "随便都来点", "经典随机"},
    {"lessRepetition", "尽量不重样", "少重复随机"},
    {"shortcuts", "跑堂", "快捷键"},
    {"playPause", "走菜", "播放／暂停"},
    {"previousTrack", "前菜", "上一首"},
    {"nextTrack", "后菜", "下一首"},
    {"favorite", "鸡腿！", "收藏"},
    {"unfavorite", "姜块？", "取消收藏"},
    {"allSongs", "大锅菜", "全部歌曲"},
    {"favorites", "私房菜", "我的收藏"},
    {"lock", "偏食", "锁定播放范围"},
    {"exclude", "挑食", "屏蔽"},
    {"unexclude", "取消挑食", "取消屏蔽"},
    {"chooseChef", "选位主厨…", "选择音乐平台…"},
    {"chefUnavailable", "这位主厨暂时联系不上", "当前音乐平台暂时无法连接"},
    {"addChef", "添加主厨…", "添加音乐平台…"},
    {"noChef", "还没选主厨", "尚未选择音乐平台"},
    {"chooseChefFirst", "请先选位主厨", "请先选择音乐平台"},
    {"sourceMismatch", "这首歌来自别的主厨，请先切换主厨再听", "这首歌来自其他音乐平台，请先切换平台再听"},
    {"excludedTrack", "这首歌已挑食，换一首或取消挑食再听", "这首歌已屏蔽，换一首或取消屏蔽再听"},
    {"excludedPreview", "这首歌已挑食，继续听正在播放的歌", "这首歌已屏蔽，继续听正在播放的歌"},
    {"emptyLock", "偏食的菜单里暂时没有能播放的歌", "锁定范围内暂时没有能播放的歌"},
    {"excludedParent", "请先取消对所属菜单的挑食", "请先取消对所属分类或歌单的屏蔽"},
    {"hideExcludedToggle", "隐藏忌口", "隐藏屏蔽项"},
};

TEST(VocabularyTermTest, EveryTermHasItsNameAndBothLabelsInListOrder)
{
    const auto& terms = allVocabularyTerms();
    // This has to stop the test on a mismatch: the loop takes its bound from terms and also
    // indexes expectedTerms, so a longer term list would read past the end of the array.
    ASSERT_EQ(terms.size(), std::size(expectedTerms));
    const ProductLexicon restaurant{VocabularyStyle::restaurant};
    const ProductLexicon standard{VocabularyStyle::standard};
    for (std::size_t i = 0; i < terms.size(); ++i) {
        // Row i is compared with term i, so a new term needs the same position in both lists.
        const ExpectedTerm& expected = expectedTerms[i];
        const VocabularyTerm term = terms[i];
        // Adds the term's name to each failure in this pass, since the checks below do not print
        // it themselves.
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(toRaw(term), QString::fromLatin1(expected.name));
        // Reading the name back must give the same term, so names have to be unique as well as
        // correct.
        EXPECT_EQ(vocabularyTermFromRaw(QString::fromLatin1(expected.name)), term);
        EXPECT_EQ(labels(term), (VocabularyLabels{QString::fromUtf8(expected.restaurant),
                                                  QString::fromUtf8(expected.standard)}));
        EXPECT_EQ(restaurant[term], QString::fromUtf8(expected.restaurant));
        EXPECT_EQ(standard[term], QString::fromUtf8(expected.standard));
        EXPECT_EQ(title(term, VocabularyStyle::standard), standard[term]);
    }
}

TEST(VocabularyTermTest, OnlyExactNamesReadAsTerms)
{
    // Near misses: other case, a trailing space, another spelling, the beginning of
    // hideExcludedToggle, and a label in place of a name. Reading neither trims, folds case nor
    // completes.
    for (const char* text : {"", "Chef", "chef ", "CHEF", "favourite", "hideExcluded", "欢迎光临"}) {
        EXPECT_EQ(vocabularyTermFromRaw(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

TEST(VocabularyTermTest, HelpLinesPairTheWordingsOfEachTopic)
{
    ASSERT_EQ(vocabularyHelpTopics().size(), 11u);
    // A line puts the restaurant labels before the full-width equals sign and the standard labels
    // after it. A topic with two terms joins them with a full-width slash in the same order on
    // both sides: expandedLayout and compactLayout give 米其林／茶记 and 全部模式／精简模式. In the playPause
    // line the slash belongs to the single label 播放／暂停.
    const QStringList expected{
        QStringLiteral("主厨 ＝ 音乐平台"),
        QStringLiteral("装潢 ＝ 显示模式"),
        QStringLiteral("米其林／茶记 ＝ 全部模式／精简模式"),
        QStringLiteral("原汤汁／秘制汁 ＝ 系统惯性／自定义惯性"),
        QStringLiteral("忌口 ＝ 屏蔽项显示"),
        QStringLiteral("点菜 ＝ 随机算法"),
        QStringLiteral("跑堂 ＝ 快捷键"),
        QStringLiteral("走菜 ＝ 播放／暂停"),
        QStringLiteral("前菜／后菜 ＝ 上一首／下一首"),
        QStringLiteral("鸡腿！／姜块？ ＝ 收藏／取消收藏"),
        QStringLiteral("大锅菜／私房菜 ＝ 全部歌曲／我的收藏"),
    };
    EXPECT_EQ(vocabularyHelpLines(), expected);
}

TEST(VocabularyStyleTest, RawValuesAndTitles)
{
    const auto& styles = allVocabularyStyles();
    // Stops the test on another count, because the next lines index both entries.
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0], VocabularyStyle::restaurant);
    EXPECT_EQ(styles[1], VocabularyStyle::standard);
    EXPECT_EQ(toRaw(VocabularyStyle::restaurant), QStringLiteral("restaurant"));
    EXPECT_EQ(toRaw(VocabularyStyle::standard), QStringLiteral("standard"));
    EXPECT_EQ(title(VocabularyStyle::restaurant), QStringLiteral("青梅用词"));
    EXPECT_EQ(title(VocabularyStyle::standard), QStringLiteral("标准用词"));
    EXPECT_EQ(vocabularyStyleFromRaw(QStringLiteral("standard")), VocabularyStyle::standard);
    EXPECT_EQ(vocabularyStyleFromRaw(QStringLiteral("restaurant")), VocabularyStyle::restaurant);
    EXPECT_EQ(vocabularyStyleFromRaw(QStringLiteral("Standard")), std::nullopt);
    // A lexicon built without a style uses the same one that restoring falls back to.
    EXPECT_EQ(ProductLexicon{}.style, VocabularyStyle::restaurant);
}

TEST(VocabularyStyleTest, RestoresStandardOnlyFromItsExactRawValue)
{
    // The key is spelled out here, so renaming it in the code, which would lose the choices users
    // have already saved, fails this test.
    const QString key = QStringLiteral("interfaceVocabulary");
    struct Case {
        // No value means that nothing is stored, which is a different case from a stored empty
        // string.
        std::optional<QVariant> stored;
        VocabularyStyle expected;
    };
    // The type counts as well as the text: a QByteArray with the bytes of standard falls back to
    // restaurant, though QVariant could convert it to a string. Anything unrecognised falls back
    // without an error.
    const Case cases[] = {
        {std::nullopt, VocabularyStyle::restaurant},
        {QVariant(QStringLiteral("standard")), VocabularyStyle::standard},
        {QVariant(QStringLiteral("Standard")), VocabularyStyle::restaurant},
        {QVariant(QStringLiteral("restaurant")), VocabularyStyle::restaurant},
        {QVariant(QStringLiteral("")), VocabularyStyle::restaurant},
        {QVariant(QByteArray("standard")), VocabularyStyle::restaurant},
        {QVariant(true), VocabularyStyle::restaurant},
    };
    for (const Case& testCase : cases) {
        // A new store for each row keeps the value of one row from reaching the next, above all
        // the row that stores nothing.
        InMemoryPreferencesStore defaults;
        if (testCase.stored) {
            // If the write failed, the row would be testing an empty store, and the rows that
            // expect restaurant would pass for the wrong reason.
            ASSERT_TRUE(defaults.set(key, *testCase.stored));
        }
        EXPECT_EQ(restoredVocabularyStyle(defaults), testCase.expected)
            << (testCase.stored ? testCase.stored->toString().toStdString() : "(nothing)");
        // Restoring never writes.
        EXPECT_EQ(defaults.object(key), testCase.stored);
    }
}

TEST(VocabularyStyleTest, SavedStyleRestoresAsSaved)
{
    InMemoryPreferencesStore defaults;
    // Both passes share one store, so the second has to overwrite standard. Restaurant is also the
    // fallback, so for that pass the check of the raw string is what shows that a value was
    // written.
    for (VocabularyStyle style : {VocabularyStyle::standard, VocabularyStyle::restaurant}) {
        saveVocabularyStyle(style, defaults);
        EXPECT_EQ(defaults.string(QStringLiteral("interfaceVocabulary")), toRaw(style));
        EXPECT_EQ(restoredVocabularyStyle(defaults), style);
    }
}

TEST(UserFacingDescriptionTest, LibraryErrorsThatNameAConceptReadInTheChosenWording)
{
    // A null wording means that the error's own description is expected, whatever it says; an
    // empty one means that no text may be shown.
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* restaurant;
        const char* standard;
    };
    // The first two errors change with the style. The others read the same in both, and a
    // cancellation and a null exception_ptr give empty text.
    const Case cases[] = {
        {"another provider's song", std::make_exception_ptr(LibraryError::sourceMismatch()),
         "这首歌来自别的主厨，请先切换主厨再听", "这首歌来自其他音乐平台，请先切换平台再听"},
        {"no provider", std::make_exception_ptr(LibraryError::noProvider()), "请先选位主厨", "请先选择音乐平台"},
        {"invalid data keeps its message", std::make_exception_ptr(LibraryError::invalidData(QStringLiteral("列表坏了"))),
         "列表坏了", "列表坏了"},
        {"unsupported media keeps its description", std::make_exception_ptr(LibraryError::unsupportedMedia()),
         nullptr, nullptr},
        {"any other error reads as itself", std::make_exception_ptr(std::runtime_error("服务维护中")), "服务维护中",
         "服务维护中"},
        {"a cancellation is never shown", std::make_exception_ptr(CancellationError{}), "", ""},
        {"no error", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken from the same exception, so the unsupported media row follows that error's
        // description without repeating it here.
        const QString own = errorDescription(c.error);
        const QString restaurant = c.restaurant ? QString::fromUtf8(c.restaurant) : own;
        const QString standard = c.standard ? QString::fromUtf8(c.standard) : own;
        EXPECT_EQ(userFacingDescription(c.error, {VocabularyStyle::restaurant}), restaurant);
        EXPECT_EQ(userFacingDescription(c.error, {VocabularyStyle::standard}), standard);
    }
}

} // namespace
} // namespace ferrotune
