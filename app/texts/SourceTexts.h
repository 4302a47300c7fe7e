/*
 * Supplies the Chinese wording for connecting, managing and welcoming a music source, one inline
 * function per text, so that many source files can include it without duplicate definitions. Most
 * functions return a fixed literal; a few build a sentence around a title passed by the caller,
 * and three return lists for the welcome reels. Some texts are fragments meant to be joined to or
 * compared with others, so their punctuation and opening characters matter. Nothing is stored, and
 * the functions can be called in any order. Equal wording on different pages comes from separate
 * functions, so changing one leaves the other as it was.
 */
#pragma once

// Texts of the source connections: the stored connections' messages, the
// connection status in the player's header, the import and management pages
// and the welcome page.

#include <QString>
#include <QStringList>

namespace ferrotune::texts::sources {

// Messages of the stored connections and of what the user typed.
inline QString credentialFailed() { return QStringLiteral("无法读取或保存连接凭证，请检查钥匙串权限"); }
inline QString authorizationRequired() { return QStringLiteral("请重新连接音源"); }
// This prompt and the ones for missing or invalid input after it are full sentences ending in "。",
// while the header's status texts further down carry no final stop.
inline QString addressRequired() { return QStringLiteral("请输入链接地址。"); }
inline QString credentialRequired() { return QStringLiteral("请输入凭证。"); }
inline QString invalidInput() { return QStringLiteral("请检查链接地址和凭证。"); }
inline QString registryUnreadable() { return QStringLiteral("音源列表暂时无法读取"); }
inline QString nameRequired() { return QStringLiteral("请输入名称。"); }
// The limit of 60 characters is written into the sentence, so it has to be edited by hand whenever
// the accepted length of a name changes.
inline QString invalidName() { return QStringLiteral("名称请使用60字以内的单行文字。"); }
inline QString duplicateAddress() { return QStringLiteral("该地址已添加，请编辑已有音源。"); }
// The title of a connection with neither name nor host.
inline QString untitledSource() { return QStringLiteral("音源"); }

// Connection status in the player's header.
inline QString connectFirst() { return QStringLiteral("请先连接音源服务"); }
inline QString checkConnectionSettings() { return QStringLiteral("请检查连接设置"); }
inline QString connectingToService() { return QStringLiteral("正在连接音源服务…"); }
inline QString serviceUnreachable() { return QStringLiteral("暂时无法连接音源服务"); }
inline QString connectionFailedCheckSettings() { return QStringLiteral("连接失败，请检查设置"); }

// Import page.
inline QString importTitle() { return QStringLiteral("新增音源"); }
inline QString addressLabel() { return QStringLiteral("链接地址"); }
inline QString credentialLabel() { return QStringLiteral("凭证"); }
inline QString cancel() { return QStringLiteral("取消"); }
inline QString submit() { return QStringLiteral("新增"); }
// Has the same wording as welcomeConnectingButton(), whereas connecting() is the longer form with
// an ellipsis.
inline QString submitConnecting() { return QStringLiteral("连接中"); }
inline QString connecting() { return QStringLiteral("正在连接…"); }
inline QString credentialNotSaved() { return QStringLiteral("凭证未能保存，请重试"); }
inline QString connectionFailedRetry() { return QStringLiteral("连接失败，请检查后重试"); }
inline QString checkAddressAndCredential() { return QStringLiteral("请检查地址和凭证"); }

// Management page.
inline QString managementTitle() { return QStringLiteral("管理音源"); }
inline QString addSource() { return QStringLiteral("新增音源"); }
inline QString confirm() { return QStringLiteral("确认"); }
inline QString nameLabel() { return QStringLiteral("名称"); }
inline QString endpointLabel() { return QStringLiteral("地址"); }
inline QString noSources() { return QStringLiteral("尚未添加音源"); }
// The title is joined with +, not filled in through QString::arg(), so a title that itself
// contains "%1" appears unchanged.
inline QString editSource(const QString& title) { return QStringLiteral("编辑音源：") + title; }
inline QString deleteSource(const QString& title) { return QStringLiteral("删除音源：") + title; }
// Begins with a full-width comma, so it can be put straight after another text without a
// separator: "音源" becomes "音源，使用中".
inline QString activeSuffix() { return QStringLiteral("，使用中"); }
// Deleting the active source also stops playback, and the question says so. For the title "A" it
// reads 删除“A”并停止播放？ when active is true and 删除“A”？ when it is false.
inline QString deletePrompt(const QString& title, bool active)
{
    return QStringLiteral("删除“") + title + QStringLiteral("”") +
           (active ? QStringLiteral("并停止播放？") : QStringLiteral("？"));
}
inline QString credentialUnreadable() { return QStringLiteral("凭证无法读取，请重新填写。"); }
inline QString checkNameAddressAndCredential() { return QStringLiteral("请检查名称、地址和凭证"); }
inline QString cannotConnectReimport() { return QStringLiteral("无法连接，请重新新增音源"); }
inline QString credentialUnavailable() { return QStringLiteral("凭证不可用，请重新新增音源"); }
inline QString deleteFailed() { return QStringLiteral("未能删除，请重试"); }

// Messages of the welcome flow.
inline QString welcomeGreeting() { return QStringLiteral("今天，听点什么？"); }
inline QString welcomeConnecting() { return QStringLiteral("正在连接音源…"); }
// Its first four characters are exactly importFailurePrefix(). Rewording the opening of one
// without the other would stop this message from being recognised as an import failure.
inline QString welcomeImportFailed() { return QStringLiteral("未能连接，请检查地址和凭证"); }
// How every import failure text begins: the welcome page answers such a
// message with welcomeConnectionFailed().
inline QString importFailurePrefix() { return QStringLiteral("未能连接"); }
inline QString welcomePreparing() { return QStringLiteral("正在准备歌单…"); }
inline QString welcomeCatalogUnavailable() { return QStringLiteral("歌单暂时没准备好，请重试"); }
inline QString welcomeReady() { return QStringLiteral("准备开席"); }

// The welcome page.
inline QString welcomeTitle() { return QStringLiteral("听青梅"); }
inline QString welcomeAccessibleName() { return QStringLiteral("听青梅 音源导入"); }
inline QString welcomeImportButton() { return QStringLiteral("导入音源"); }
inline QString welcomeRetryButton() { return QStringLiteral("重试"); }
inline QString welcomeConnectingButton() { return QStringLiteral("连接中"); }
inline QString welcomePreparingButton() { return QStringLiteral("准备中"); }
inline QString welcomeChangeSource() { return QStringLiteral("更换音源"); }
inline QString welcomeConnectionFailed() { return QStringLiteral("连接未成功"); }
inline QString welcomeCatalogNotReady() { return QStringLiteral("歌单暂未就绪"); }
inline QString welcomeServed() { return QStringLiteral("好歌上桌"); }
inline QString welcomeReelName() { return QStringLiteral("预览"); }
// The placeholder titles of the three reels; the first names the column.
inline QStringList welcomeGroupPlaceholders()
{
    // The three placeholder lists have three entries each and correspond by position. Reading
    // across them gives 分类, 歌单, 歌曲 for index 0, then 歌手, 专辑, 歌曲, then 主播, 节目, 单集. An entry added
    // to one list needs a partner in the other two.
    return {QStringLiteral("分类"), QStringLiteral("歌手"), QStringLiteral("主播")};
}
inline QStringList welcomeCollectionPlaceholders()
{
    return {QStringLiteral("歌单"), QStringLiteral("专辑"), QStringLiteral("节目")};
}
inline QStringList welcomeSongPlaceholders()
{
    // 歌曲 stands twice because the first two rows both end in songs; dropping the repeat would move
    // 单集 up beside 专辑.
    return {QStringLiteral("歌曲"), QStringLiteral("歌曲"), QStringLiteral("单集")};
}

} // namespace ferrotune::texts::sources
