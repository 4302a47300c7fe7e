#pragma once

// Texts of the self-check modes: why a start was refused, and the names and
// titles of what the checks build.

#include <QString>

namespace ferrotune::texts::selfcheck {

// Names of the reels the self-checks build apart from the player, spoken with
// them as a column name is.
inline QString frameTestReel() { return QStringLiteral("帧测试"); }
inline QString restingTestReel() { return QStringLiteral("停靠测试"); }
inline QString leavingReel() { return QStringLiteral("离开列"); }
inline QString takingReel() { return QStringLiteral("接管列"); }
inline QString gestureStartReel() { return QStringLiteral("手势起始列"); }
inline QString pointerEnteredReel() { return QStringLiteral("鼠标移入列"); }
// A song title longer than the title field, so that it scrolls.
inline QString longSongTitle() { return QStringLiteral("A sufficiently long song name 滚动显示完整歌曲名称"); }

inline QString connectionFileNeedsSelfCheck()
{
    return QStringLiteral("ferrotune: --source-connection-file 只能与自检选项（--smoke-test、--shortcut-smoke-test、"
                          "--ui-test）一起使用");
}
inline QString connectionFileMissingPath()
{
    return QStringLiteral("ferrotune: --source-connection-file 后面需要一个文件路径");
}
inline QString connectionFileGivenTwice()
{
    return QStringLiteral("ferrotune: --source-connection-file 只能给一次");
}
inline QString suiteMissingName()
{
    return QStringLiteral("ferrotune: --self-check-suite 后面需要一个自检名称");
}
inline QString suiteGivenTwice()
{
    return QStringLiteral("ferrotune: --self-check-suite 只能给一次");
}
inline QString suiteNeedsSmokeRun()
{
    return QStringLiteral("ferrotune: --self-check-suite 只能与 --smoke-test 和 --source-connection-file 一起使用");
}
inline QString unknownSuite(const QString& name)
{
    return QStringLiteral("ferrotune: 没有名为 %1 的自检").arg(name);
}
inline QString connectionFileUnreadable(const QString& path, const QString& reason)
{
    return QStringLiteral("ferrotune: 无法读取音源连接文件 %1：%2").arg(path, reason);
}
inline QString connectionFileNotRegular(const QString& path)
{
    return QStringLiteral("ferrotune: 音源连接文件 %1 不是普通文件").arg(path);
}
inline QString connectionFileTooOpen(const QString& path)
{
    return QStringLiteral("ferrotune: 音源连接文件 %1 可被同组或其他用户读取，请先执行 chmod 600").arg(path);
}
inline QString connectionFileTooLarge(const QString& path)
{
    return QStringLiteral("ferrotune: 音源连接文件 %1 过大").arg(path);
}
inline QString connectionFileMalformed(const QString& path, const QString& reason)
{
    return QStringLiteral("ferrotune: 音源连接文件 %1 格式不对：%2").arg(path, reason);
}
inline QString certificateUnreadable(const QString& path)
{
    return QStringLiteral("ferrotune: 无法读取受信任证书 %1（需要 PEM 格式）").arg(path);
}

// Reasons of a malformed connection file.
inline QString notJsonObject() { return QStringLiteral("内容必须是一个 JSON 对象"); }
inline QString fieldMustBeText(const QString& key)
{
    return QStringLiteral("\"%1\" 必须是非空字符串").arg(key);
}
inline QString unknownField(const QString& key) { return QStringLiteral("不认识的字段 \"%1\"").arg(key); }

} // namespace ferrotune::texts::selfcheck
