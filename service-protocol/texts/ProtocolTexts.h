#pragma once

// Texts of the source service's failures that a user may see.

#include <QString>

namespace ferrotune::texts::serviceProtocol {

// The service speaks another version of the protocol.
inline QString incompatibleVersion() { return QStringLiteral("音源服务与播放器版本不匹配，请检查服务地址和版本"); }
// The service does not know the provider asked for.
inline QString unknownProvider() { return QStringLiteral("这位主厨暂时无法提供歌单"); }
// Every other failure of the service.
inline QString sourceUnreachable() { return QStringLiteral("音源暂时连接不上，请重试"); }

} // namespace ferrotune::texts::serviceProtocol
