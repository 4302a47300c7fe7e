/*
 * Builds the log text once, in the constructor, so that what() can hand out a pointer without
 * doing work.
 */
#include <providers/site/IndieSourceError.h>

#include <core/texts/CoreTexts.h>

namespace ferrotune {

IndieSourceError::IndieSourceError(QString detail)
    : detail_(std::move(detail)), what_("invalid site page: " + detail_.toStdString())
{
}

QString IndieSourceError::description() const
{
    return texts::core::listUnavailable();
}

} // namespace ferrotune
