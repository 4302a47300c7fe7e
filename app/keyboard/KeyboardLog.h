/*
 * Declares lcKeyboard so that other sources can log under it.
 */
#pragma once

#include <QLoggingCategory>

namespace ferrotune {
Q_DECLARE_LOGGING_CATEGORY(lcKeyboard)
}
