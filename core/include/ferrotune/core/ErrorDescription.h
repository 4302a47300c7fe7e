#pragma once

#include <QString>

#include <exception>

namespace ferrotune {

// The text that describes a caught error: description() of the core's own
// user-facing errors (catalogue, URL and remote request errors), what() read
// as UTF-8 for any other exception, and a fixed text for anything else. A
// null pointer gives an empty text.
QString errorDescription(const std::exception_ptr& error);

} // namespace ferrotune
