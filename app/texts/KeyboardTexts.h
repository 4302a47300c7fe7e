#pragma once

// Texts of the keyboard: the global hot keys' and the panel keys' titles,
// their refusals, and the recording menus.

#include <QString>

#include <array>

namespace ferrotune::texts::keyboard {

// A global hot key's title in the two wordings (fixed here, not taken from
// the vocabulary).
struct HotKeyTitle {
    QString restaurant;
    QString standard;
};
// The titles of the global hot keys in the order of their actions: play or
// pause, previous, next, favourite, listening scope.
inline std::array<HotKeyTitle, 5> hotKeyTitles()
{
    return {{
        {QStringLiteral("走菜"), QStringLiteral("播放／暂停")},
        {QStringLiteral("前菜"), QStringLiteral("上一首")},
        {QStringLiteral("后菜"), QStringLiteral("下一首")},
        {QStringLiteral("鸡腿！/姜块？"), QStringLiteral("收藏/取消收藏")},
        {QStringLiteral("大锅菜/私房菜"), QStringLiteral("全部歌曲/我的收藏")},
    }};
}

// Refusals of a global combination.
inline QString invalidShortcut() { return QStringLiteral("请同时按住 Ctrl、Alt 或 Super，再按一个普通按键。"); }
inline QString duplicateShortcut(const QString& otherTitle)
{
    return QStringLiteral("已用于「") + otherTitle + QStringLiteral("」，请选择其他组合。");
}
inline QString hotKeyInUse() { return QStringLiteral("此组合已被系统或其他应用占用，请换一个。"); }
// A change of the global shortcuts or the panel keys the preferences could
// not keep.
inline QString shortcutNotSaved()
{
    return QStringLiteral("快捷键没能保存，请检查磁盘空间和设置文件夹的写入权限后重试。");
}
inline QString hotKeyUnavailable() { return QStringLiteral("这个快捷键暂时用不了，请换个组合。"); }
inline QString conflictsWithCommand(const QString& command)
{
    return QStringLiteral("与「") + command + QStringLiteral("」冲突，请使用其他组合。");
}
inline QString conflictsWithSystemShortcut() { return QStringLiteral("与已启用的系统快捷键冲突，请换一个。"); }
// Standard editing commands a global combination must not take.
inline QString selectAll() { return QStringLiteral("全选"); }
inline QString undo() { return QStringLiteral("撤销"); }
inline QString redo() { return QStringLiteral("重做"); }
inline QString cut() { return QStringLiteral("剪切"); }
inline QString copy() { return QStringLiteral("复制"); }
inline QString paste() { return QStringLiteral("粘贴"); }
inline QString quitApplication() { return QStringLiteral("退出应用"); }
inline QString closeWindow() { return QStringLiteral("关闭窗口"); }
inline QString hideApplication() { return QStringLiteral("隐藏应用"); }
inline QString minimizeWindow() { return QStringLiteral("最小化窗口"); }

// Key names, written the way Linux desktops write them: the modifiers in the
// order Ctrl, Alt, Shift, Super, then the key, joined with "+"
// ("Ctrl+Shift+T").
inline QString ctrlModifier() { return QStringLiteral("Ctrl"); }
inline QString altModifier() { return QStringLiteral("Alt"); }
inline QString shiftModifier() { return QStringLiteral("Shift"); }
inline QString superModifier() { return QStringLiteral("Super"); }
inline QString keyJoiner() { return QStringLiteral("+"); }
// The keys whose name is not the character they type, by stored key code
// (platform/hotkeys/KeyCodeTable.h).
struct NamedKey {
    quint32 keyCode;
    const char* name;
};
inline constexpr std::array<NamedKey, 33> namedKeys{{
    {36, "Enter"},      {48, "Tab"},    {49, "Space"},   {51, "Backspace"}, {53, "Esc"},     {117, "Delete"},
    {114, "Insert"},    {115, "Home"},  {119, "End"},    {116, "Page Up"},  {121, "Page Down"},
    {123, "Left"},      {124, "Right"}, {125, "Down"},   {126, "Up"},       {110, "Menu"},
    {76, "KP Enter"},   {65, "KP ."},   {67, "KP *"},    {69, "KP +"},      {75, "KP /"},    {78, "KP -"},
    {81, "KP ="},       {82, "KP 0"},   {83, "KP 1"},    {84, "KP 2"},      {85, "KP 3"},    {86, "KP 4"},
    {87, "KP 5"},       {88, "KP 6"},   {89, "KP 7"},    {91, "KP 8"},      {92, "KP 9"},
}};
// The function key with the given number (1 to 20).
inline QString functionKey(int number) { return QStringLiteral("F") + QString::number(number); }
// A key the program has no name for.
inline QString unnamedKey(quint32 keyCode) { return QStringLiteral("键 ") + QString::number(keyCode); }

// Panel key titles.
inline QString panelLeft() { return QStringLiteral("切换到左栏"); }
inline QString panelRight() { return QStringLiteral("切换到右栏"); }
inline QString panelUp() { return QStringLiteral("上一项"); }
inline QString panelDown() { return QStringLiteral("下一项"); }
inline QString panelLock() { return QStringLiteral("锁定／解除锁定"); }
inline QString panelExclude() { return QStringLiteral("屏蔽／取消屏蔽"); }
inline QString panelFavorite() { return QStringLiteral("收藏／取消收藏"); }
inline QString panelScope() { return QStringLiteral("全部歌曲／收藏歌曲"); }
inline QString panelPlayPause() { return QStringLiteral("播放／暂停"); }
inline QString panelPrevious() { return QStringLiteral("上一首"); }
inline QString panelNext() { return QStringLiteral("下一首"); }
inline QString panelPin() { return QStringLiteral("固定／取消固定窗口"); }

// Refusals of a panel key.
inline QString reservedPanelKey() { return QStringLiteral("请选择普通按键或方向键；Esc、Tab 和输入编辑键保留。"); }
inline QString panelKeyInUse(const QString& otherTitle)
{
    return QStringLiteral("已用于“") + otherTitle + QStringLiteral("”，请先更改该项。");
}

// Recording menus.
inline QString notSet() { return QStringLiteral("未设置"); }
inline QString pressShortcut() { return QStringLiteral("请按快捷键…"); }
inline QString pressKey() { return QStringLiteral("请按键…"); }
inline QString recordingValue() { return QStringLiteral("正在录入"); }
inline QString clearButton() { return QStringLiteral("×"); }
inline QString recordShortcutLabel(const QString& title) { return QStringLiteral("设置") + title + QStringLiteral("快捷键"); }
inline QString clearShortcutLabel(const QString& title) { return QStringLiteral("清除") + title + QStringLiteral("快捷键"); }
inline QString footerLine(const QString& title, const QString& error) { return title + QStringLiteral("：") + error; }
inline QString panelKeysMenu() { return QStringLiteral("播放器快捷键"); }
inline QString panelKeysHint() { return QStringLiteral("面板获得焦点时生效；Esc 收起"); }
inline QString resetPanelKeys() { return QStringLiteral("恢复默认按键"); }
inline QString recordPanelKeyLabel(const QString& title)
{
    return QStringLiteral("设置面板内“") + title + QStringLiteral("”按键");
}

} // namespace ferrotune::texts::keyboard
