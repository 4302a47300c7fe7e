#pragma once

// Texts written in the tests' own UTF-8 literals.

#include <QString>

namespace ferrotune::testing {

inline QString q(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace ferrotune::testing
