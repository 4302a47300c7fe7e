#include <core/catalog/LibraryError.h>

#include <core/texts/CoreTexts.h>
#include <core/texts/VocabularyTexts.h>

namespace ferrotune {

// The error's text is fixed at construction: text_ is initialised last because description() reads
// kind_ and message_. The pointer from what() therefore stays valid as long as the error object
// does.
LibraryError::LibraryError(Kind kind, QString message)
    : kind_(kind), message_(std::move(message)), text_(description().toStdString())
{
}

QString LibraryError::description() const
{
    switch (kind_) {
    case Kind::invalidData:
        return message_;
    case Kind::sourceMismatch:
        return QString::fromUtf8(texts::core::vocabulary::sourceMismatch.restaurant);
    case Kind::unsupportedMedia:
        return texts::core::unsupportedMedia();
    case Kind::noProvider:
        return QString::fromUtf8(texts::core::vocabulary::chooseChefFirst.restaurant);
    }
    return {};
}

} // namespace ferrotune
