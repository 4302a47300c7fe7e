#pragma once

// The texts of the wheel reels that assistive technology reads.

#include <QString>

namespace ferrotune::WheelTexts {

// Follows the column name: "分组" + "拨轮".
inline QString reelSuffix()
{
    return QStringLiteral("拨轮");
}
// Prefixes a state: "已" + the lock or exclusion label.
inline QString statePrefix()
{
    return QStringLiteral("已");
}
inline QString selected()
{
    return QStringLiteral("已选中");
}
inline QString favorite()
{
    return QStringLiteral("已收藏");
}
// Joins the parts of a row's accessibility value.
inline QString valueSeparator()
{
    return QStringLiteral("，");
}
// Joins the two labels of the exclusion action.
inline QString actionSeparator()
{
    return QStringLiteral(" / ");
}

} // namespace ferrotune::WheelTexts
