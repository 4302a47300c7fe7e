#pragma once

// Texts of the application shell: the tray icon, the panel's title and the
// status menu's fixed titles. Titles that exist in both wordings come from
// the vocabulary instead.

#include <QString>

namespace ferrotune::texts::shell {

// The product's name as the desktop shows it.
inline QString productName() { return QStringLiteral("听青梅"); }
// The tray icon's tooltip.
inline QString statusItemToolTip() { return QStringLiteral("听青梅"); }
// The tray icon's accessible name.
inline QString statusItemAccessibleName() { return QStringLiteral("听青梅 音乐"); }
// The panel's accessible name.
inline QString panelAccessibleName() { return QStringLiteral("听青梅 播放器"); }

// Status menu.
inline QString pinPanel() { return QStringLiteral("固定窗口"); }
inline QString compactMode() { return QStringLiteral("精简模式"); }
inline QString manageSources() { return QStringLiteral("管理…"); }
inline QString systemMomentum() { return QStringLiteral("使用系统惯性"); }
inline QString restaurantWording() { return QStringLiteral("青梅用词"); }
inline QString panelShortcuts() { return QStringLiteral("播放器快捷键"); }
inline QString about() { return QStringLiteral("关于"); }
inline QString quit() { return QStringLiteral("退出"); }

// Command line.
inline QString usage()
{
    return QStringLiteral(
        "用法: ferrotune [选项]\n"
        "托盘音乐播放器：点击托盘图标打开播放器，右键打开菜单。\n"
        "\n"
        "选项:\n"
        "  --show-window               启动后立即打开播放器\n"
        "  --muted                     静音启动\n"
        "  --smoke-test                运行完整自检并退出\n"
        "  --ui-test                   界面自检模式（使用独立的设置）\n"
        "  --shortcut-smoke-test       运行快捷键自检并退出\n"
        "  --directory-refresh-test    完整自检时加上目录刷新检查\n"
        "  --source-connection-file 文件  自检开始时接入文件里的音源（仅限自检）\n"
        "  --performance-test          运行转轮性能测试并退出\n"
        "  --help                      显示本说明\n"
        "  --version                   显示版本\n");
}

} // namespace ferrotune::texts::shell
