#pragma once

// Texts of the runtime that a user may see.

#include <QString>

namespace ferrotune::texts::runtime {

// An error that carries no description of its own.
inline QString unknownError() { return QStringLiteral("未知错误"); }

} // namespace ferrotune::texts::runtime
