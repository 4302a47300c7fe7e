#pragma once

// The terms of the interface in both vocabularies: the restaurant wording
// (the default) and the standard one. A term reads the same in every place
// it is shown; the rules and the interface take it from here.

namespace ferrotune::texts::core {

struct Wording {
    const char* restaurant;
    const char* standard;
};

namespace vocabulary {
inline constexpr Wording welcome{"欢迎光临", "播放器"};
inline constexpr Wording preferences{"来点什么", "播放偏好"};
inline constexpr Wording application{"谢谢惠顾", "应用"};
inline constexpr Wording layout{"装潢", "显示模式"};
inline constexpr Wording expandedLayout{"米其林", "全部模式"};
inline constexpr Wording compactLayout{"茶记", "精简模式"};
inline constexpr Wording chef{"主厨", "音乐平台"};
inline constexpr Wording scrollFeel{"手感", "滚动手感"};
inline constexpr Wording systemMomentum{"原汤汁", "系统惯性"};
inline constexpr Wording customMomentum{"秘制汁", "自定义惯性"};
inline constexpr Wording exclusions{"忌口", "屏蔽项显示"};
inline constexpr Wording randomStyle{"点菜", "随机算法"};
inline constexpr Wording classicRandom{"随便都来点", "经典随机"};
inline constexpr Wording lessRepetition{"尽量不重样", "少重复随机"};
inline constexpr Wording shortcuts{"跑堂", "快捷键"};
inline constexpr Wording playPause{"走菜", "播放／暂停"};
inline constexpr Wording previousTrack{"前菜", "上一首"};
inline constexpr Wording nextTrack{"后菜", "下一首"};
inline constexpr Wording favorite{"鸡腿！", "收藏"};
inline constexpr Wording unfavorite{"姜块？", "取消收藏"};
inline constexpr Wording allSongs{"大锅菜", "全部歌曲"};
inline constexpr Wording favorites{"私房菜", "我的收藏"};
inline constexpr Wording lock{"偏食", "锁定播放范围"};
inline constexpr Wording exclude{"挑食", "屏蔽"};
inline constexpr Wording unexclude{"取消挑食", "取消屏蔽"};
inline constexpr Wording chooseChef{"选位主厨…", "选择音乐平台…"};
inline constexpr Wording chefUnavailable{"这位主厨暂时联系不上", "当前音乐平台暂时无法连接"};
inline constexpr Wording addChef{"添加主厨…", "添加音乐平台…"};
inline constexpr Wording noChef{"还没选主厨", "尚未选择音乐平台"};
inline constexpr Wording chooseChefFirst{"请先选位主厨", "请先选择音乐平台"};
inline constexpr Wording sourceMismatch{"这首歌来自别的主厨，请先切换主厨再听", "这首歌来自其他音乐平台，请先切换平台再听"};
inline constexpr Wording excludedTrack{"这首歌已挑食，换一首或取消挑食再听", "这首歌已屏蔽，换一首或取消屏蔽再听"};
inline constexpr Wording excludedPreview{"这首歌已挑食，继续听正在播放的歌", "这首歌已屏蔽，继续听正在播放的歌"};
inline constexpr Wording emptyLock{"偏食的菜单里暂时没有能播放的歌", "锁定范围内暂时没有能播放的歌"};
inline constexpr Wording excludedParent{"请先取消对所属菜单的挑食", "请先取消对所属分类或歌单的屏蔽"};
inline constexpr Wording hideExcludedToggle{"隐藏忌口", "隐藏屏蔽项"};
} // namespace vocabulary

// The names of the two vocabularies.
inline constexpr Wording vocabularyTitle{"青梅用词", "标准用词"};

} // namespace ferrotune::texts::core
