#pragma once

// Texts of the rules that a user may see: failure messages of the catalogue,
// the library service, the listening policy and the address checks. The
// terms that read differently in the two vocabularies are in
// VocabularyTexts.h.

#include <QString>

namespace ferrotune::texts::core {

// The catalogue directory a provider handed over breaks a rule.
inline QString directoryInvalid() { return QStringLiteral("音乐目录无效"); }
// A section lists an id twice or an id that is no collection.
inline QString groupDirectoryIncomplete() { return QStringLiteral("分类目录不完整"); }
// A collection that no section lists, while the directory has sections.
inline QString unownedCollections() { return QStringLiteral("音乐目录包含未归属的期刊"); }
inline QString duplicateGroupID() { return QStringLiteral("分类标识重复"); }
inline QString groupNotFound() { return QStringLiteral("没有找到分类"); }
inline QString pageNumberInvalid() { return QStringLiteral("目录页码无效"); }
inline QString collectionNotFound() { return QStringLiteral("没有找到期刊"); }
inline QString lockedGroupMissing() { return QStringLiteral("锁定的类型暂时找不到了，请重新选择"); }

// The column titles while no provider is chosen.
inline QString groupColumn() { return QStringLiteral("分组"); }
inline QString collectionColumn() { return QStringLiteral("歌单"); }
inline QString songColumn() { return QStringLiteral("歌曲"); }

// A song's media could not be played.
inline QString unsupportedMedia() { return QStringLiteral("无法播放这首歌曲，请重试"); }

// The library service's failures.
inline QString listUnavailable() { return QStringLiteral("歌单暂时加载不了，请稍后重试"); }
inline QString groupHasNoCollections() { return QStringLiteral("这个类型暂时没有歌单"); }
inline QString lockedCollectionMissing() { return QStringLiteral("锁定的歌单暂时找不到了，请重新选择"); }
inline QString lockedSongMissing() { return QStringLiteral("锁定的歌暂时找不到了，请重新选择"); }
inline QString bookmarkCollectionMissing() { return QStringLiteral("这首歌原来的歌单找不到了，请重新选择"); }
inline QString bookmarkSongMoved() { return QStringLiteral("这首歌已不在原来的歌单里，请重新选择"); }

// A playback command refused by the listening policy.
inline QString noPlayableSongs() { return QStringLiteral("没有可播放的歌曲"); }
inline QString noPreviousSong() { return QStringLiteral("这里还没有可返回的上一首"); }
inline QString scopeEmpty() { return QStringLiteral("这里暂时没有能播放的歌"); }

// A play request that a newer one or a shutdown ended.
inline QString playRequestInterrupted() { return QStringLiteral("播放请求被中断，请重试"); }

// An address of a source that the address policy refuses.
inline QString sourceAddressUnavailable() { return QStringLiteral("来源地址暂时不可用，请重试"); }
inline QString sourceContentUnavailable() { return QStringLiteral("来源内容暂时无法加载，请刷新后重试"); }
inline QString sourceUnreachable() { return QStringLiteral("暂时无法连接音乐来源，请稍后重试"); }

// The network failures, in the desktop's own words.
namespace network {
inline QString unknown() { return QStringLiteral("发生了未知错误。"); }
inline QString cancelled() { return QStringLiteral("已取消"); }
inline QString badURL() { return QStringLiteral("网址无效。"); }
inline QString timedOut() { return QStringLiteral("请求超时。"); }
inline QString cannotFindHost() { return QStringLiteral("未能找到使用指定主机名的服务器。"); }
inline QString cannotConnectToHost() { return QStringLiteral("未能连接到服务器。"); }
inline QString connectionLost() { return QStringLiteral("网络连接已中断。"); }
inline QString notConnectedToInternet() { return QStringLiteral("似乎已断开与互联网的连接。"); }
inline QString redirectToNonExistentLocation() { return QStringLiteral("服务器重定向到了不存在的位置。"); }
inline QString badServerResponse() { return QStringLiteral("服务器的响应无效。"); }
inline QString authenticationRequired() { return QStringLiteral("需要验证身份才能访问此资源。"); }
inline QString cannotDecodeContent() { return QStringLiteral("无法解码内容数据。"); }
inline QString resourceUnavailable() { return QStringLiteral("资源不可用。"); }
inline QString secureConnectionFailed() { return QStringLiteral("发生了 SSL 错误，无法建立与该服务器的安全连接。"); }
inline QString certificateInvalid() { return QStringLiteral("此服务器的证书无效。"); }
inline QString certificateUntrusted() { return QStringLiteral("此服务器的证书不受信任。"); }
} // namespace network

} // namespace ferrotune::texts::core
