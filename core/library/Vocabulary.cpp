#include <core/library/Vocabulary.h>

#include <platform/preferences/PreferencesStore.h>

#include <QHash>

namespace ferrotune {

namespace {

struct TermEntry {
    VocabularyTerm term;
    const char* name;
    const char* restaurant;
    const char* standard;
};

// Kept in the order of the enumeration; termEntry() relies on it.
constexpr TermEntry termTable[] = {
    {VocabularyTerm::welcome, "welcome", "欢迎光临", "播放器"},
    {VocabularyTerm::preferences, "preferences", "来点什么", "播放偏好"},
    {VocabularyTerm::application, "application", "谢谢惠顾", "应用"},
    {VocabularyTerm::layout, "layout", "装潢", "显示模式"},
    {VocabularyTerm::expandedLayout, "expandedLayout", "米其林", "全部模式"},
    {VocabularyTerm::compactLayout, "compactLayout", "茶记", "精简模式"},
    {VocabularyTerm::chef, "chef", "主厨", "音乐平台"},
    {VocabularyTerm::scrollFeel, "scrollFeel", "手感", "滚动手感"},
    {VocabularyTerm::systemMomentum, "systemMomentum", "原汤汁", "系统惯性"},
    {VocabularyTerm::customMomentum, "customMomentum", "秘制汁", "自定义惯性"},
    {VocabularyTerm::exclusions, "exclusions", "忌口", "屏蔽项显示"},
    {VocabularyTerm::randomStyle, "randomStyle", "点菜", "随机算法"},
    {VocabularyTerm::classicRandom, "classicRandom", "随便都来点", "经典随机"},
    {VocabularyTerm::lessRepetition, "lessRepetition", "尽量不重样", "少重复随机"},
    {VocabularyTerm::shortcuts, "shortcuts", "跑堂", "快捷键"},
    {VocabularyTerm::playPause, "playPause", "走菜", "播放／暂停"},
    {VocabularyTerm::previousTrack, "previousTrack", "前菜", "上一首"},
    {VocabularyTerm::nextTrack, "nextTrack", "后菜", "下一首"},
    {VocabularyTerm::favorite, "favorite", "鸡腿！", "收藏"},
    {VocabularyTerm::unfavorite, "unfavorite", "姜块？", "取消收藏"},
    {VocabularyTerm::allSongs, "allSongs", "大锅菜", "全部歌曲"},
    {VocabularyTerm::favorites, "favorites", "私房菜", "我的收藏"},
    {VocabularyTerm::lock, "lock", "偏食", "锁定播放范围"},
    {VocabularyTerm::exclude, "exclude", "挑食", "屏蔽"},
    {VocabularyTerm::unexclude, "unexclude", "取消挑食", "取消屏蔽"},
    {VocabularyTerm::chooseChef, "chooseChef", "选位主厨…", "选择音乐平台…"},
    {VocabularyTerm::chefUnavailable, "chefUnavailable", "这位主厨暂时联系不上", "当前音乐平台暂时无法连接"},
    {VocabularyTerm::addChef, "addChef", "添加主厨…", "添加音乐平台…"},
    {VocabularyTerm::noChef, "noChef", "还没选主厨", "尚未选择音乐平台"},
    {VocabularyTerm::chooseChefFirst, "chooseChefFirst", "请先选位主厨", "请先选择音乐平台"},
    {VocabularyTerm::sourceMismatch, "sourceMismatch", "这首歌来自别的主厨，请先切换主厨再听",
     "这首歌来自其他音乐平台，请先切换平台再听"},
    {VocabularyTerm::excludedTrack, "excludedTrack", "这首歌已挑食，换一首或取消挑食再听",
     "这首歌已屏蔽，换一首或取消屏蔽再听"},
    {VocabularyTerm::excludedPreview, "excludedPreview", "这首歌已挑食，继续听正在播放的歌",
     "这首歌已屏蔽，继续听正在播放的歌"},
    {VocabularyTerm::emptyLock, "emptyLock", "偏食的菜单里暂时没有能播放的歌", "锁定范围内暂时没有能播放的歌"},
    {VocabularyTerm::excludedParent, "excludedParent", "请先取消对所属菜单的挑食", "请先取消对所属分类或歌单的屏蔽"},
    {VocabularyTerm::hideExcludedToggle, "hideExcludedToggle", "隐藏忌口", "隐藏屏蔽项"},
};

static_assert(std::size(termTable) == vocabularyTermCount);

constexpr bool tableFollowsEnumeration()
{
    for (std::size_t i = 0; i < std::size(termTable); ++i) {
        if (static_cast<std::size_t>(termTable[i].term) != i) {
            return false;
        }
    }
    return true;
}
static_assert(tableFollowsEnumeration());

const TermEntry& termEntry(VocabularyTerm term)
{
    return termTable[static_cast<std::size_t>(term)];
}

} // namespace

QString toRaw(VocabularyStyle style)
{
    return style == VocabularyStyle::standard ? QStringLiteral("standard") : QStringLiteral("restaurant");
}

std::optional<VocabularyStyle> vocabularyStyleFromRaw(const QString& raw)
{
    if (raw == QLatin1String("restaurant")) {
        return VocabularyStyle::restaurant;
    }
    if (raw == QLatin1String("standard")) {
        return VocabularyStyle::standard;
    }
    return std::nullopt;
}

const std::array<VocabularyStyle, 2>& allVocabularyStyles()
{
    static constexpr std::array<VocabularyStyle, 2> styles{VocabularyStyle::restaurant, VocabularyStyle::standard};
    return styles;
}

QString title(VocabularyStyle style)
{
    return style == VocabularyStyle::standard ? QStringLiteral("标准用词") : QStringLiteral("青梅用词");
}

VocabularyStyle restoredVocabularyStyle(const PreferencesStore& defaults)
{
    const auto stored = defaults.string(QString::fromLatin1(vocabularyStyleStorageKey));
    return stored == QStringLiteral("standard") ? VocabularyStyle::standard : VocabularyStyle::restaurant;
}

void saveVocabularyStyle(VocabularyStyle style, PreferencesStore& defaults)
{
    defaults.setString(QString::fromLatin1(vocabularyStyleStorageKey), toRaw(style));
}

QString toRaw(VocabularyTerm term)
{
    return QString::fromLatin1(termEntry(term).name);
}

std::optional<VocabularyTerm> vocabularyTermFromRaw(const QString& raw)
{
    static const QHash<QString, VocabularyTerm> byName = [] {
        QHash<QString, VocabularyTerm> names;
        for (const TermEntry& entry : termTable) {
            names.insert(QString::fromLatin1(entry.name), entry.term);
        }
        return names;
    }();
    const auto found = byName.constFind(raw);
    if (found == byName.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

const std::array<VocabularyTerm, vocabularyTermCount>& allVocabularyTerms()
{
    static constexpr std::array<VocabularyTerm, vocabularyTermCount> terms = [] {
        std::array<VocabularyTerm, vocabularyTermCount> all{};
        for (std::size_t i = 0; i < vocabularyTermCount; ++i) {
            all[i] = termTable[i].term;
        }
        return all;
    }();
    return terms;
}

VocabularyLabels labels(VocabularyTerm term)
{
    const TermEntry& entry = termEntry(term);
    return {QString::fromUtf8(entry.restaurant), QString::fromUtf8(entry.standard)};
}

QString title(VocabularyTerm term, VocabularyStyle style)
{
    const TermEntry& entry = termEntry(term);
    return QString::fromUtf8(style == VocabularyStyle::standard ? entry.standard : entry.restaurant);
}

const std::vector<std::vector<VocabularyTerm>>& vocabularyHelpTopics()
{
    using T = VocabularyTerm;
    static const std::vector<std::vector<VocabularyTerm>> topics{
        {T::chef},
        {T::layout},
        {T::expandedLayout, T::compactLayout},
        {T::systemMomentum, T::customMomentum},
        {T::exclusions},
        {T::randomStyle},
        {T::shortcuts},
        {T::playPause},
        {T::previousTrack, T::nextTrack},
        {T::favorite, T::unfavorite},
        {T::allSongs, T::favorites},
    };
    return topics;
}

const QStringList& vocabularyHelpLines()
{
    static const QStringList lines = [] {
        QStringList result;
        for (const auto& topic : vocabularyHelpTopics()) {
            QStringList restaurant;
            QStringList standard;
            for (VocabularyTerm term : topic) {
                restaurant.append(title(term, VocabularyStyle::restaurant));
                standard.append(title(term, VocabularyStyle::standard));
            }
            result.append(restaurant.join(QStringLiteral("／")) + QStringLiteral(" ＝ ") +
                          standard.join(QStringLiteral("／")));
        }
        return result;
    }();
    return lines;
}

} // namespace ferrotune
