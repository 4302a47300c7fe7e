#pragma once

// The values a wheel's geometry must survive.

#include <limits>

namespace ferrotune::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace ferrotune::testing
