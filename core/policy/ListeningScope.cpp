/*
 * Converts the listening scope and the random strategy between enum values, stored text, JSON and
 * display titles. The toRaw() functions hold the spellings, and parsing searches the case arrays
 * by comparing against them, so both directions stay in step. Stored settings fall back to all
 * songs, whereas JSON decoding throws.
 */
#include <core/policy/ListeningScope.h>
#include <runtime/json/Json.h>

namespace ferrotune {

namespace {

// The case whose raw value is the text.
template <typename Enum, std::size_t count>
std::optional<Enum> caseFromRaw(const std::array<Enum, count>& cases, const QString& raw)
{
    // Only cases listed in the array can be found, so a new enum value has to be added there as
    // well as to toRaw().
    for (const Enum value : cases) {
        if (toRaw(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

QString toRaw(ListeningScope scope)
{
    return scope == ListeningScope::favorites ? QStringLiteral("favorites") : QStringLiteral("all");
}

std::optional<ListeningScope> listeningScopeFromRaw(const QString& raw)
{
    return caseFromRaw(allListeningScopes, raw);
}

ListeningScope restoredListeningScope(const std::optional<QString>& stored, bool hasFavorites)
{
    // The comparison is case-sensitive, so "Favorites" restores all songs. The stored value is
    // read only after the check that it is present.
    if (stored && *stored == toRaw(ListeningScope::favorites) && hasFavorites) {
        return ListeningScope::favorites;
    }
    return ListeningScope::all;
}

QString title(ListeningScope scope, const ProductLexicon& lexicon)
{
    return lexicon[scope == ListeningScope::favorites ? VocabularyTerm::favorites : VocabularyTerm::allSongs];
}

Json JsonCoding<ListeningScope>::encode(const ListeningScope& value, const JsonCodingOptions&)
{
    return toStd(toRaw(value));
}

ListeningScope JsonCoding<ListeningScope>::decode(const Json& json, const JsonCodingOptions& options)
{
    const QString raw = decodeJson<QString>(json, options);
    const auto scope = listeningScopeFromRaw(raw);
    // An unknown word is an error here, with the text carried in the message, and is not replaced
    // by a default.
    if (!scope) {
        throw JsonDecodeError(QStringLiteral("Cannot initialize ListeningScope from invalid String value %1").arg(raw));
    }
    return *scope;
}

QString toRaw(RandomStrategy strategy)
{
    return strategy == RandomStrategy::lessRepetition ? QStringLiteral("lessRepetition") : QStringLiteral("classic");
}

std::optional<RandomStrategy> randomStrategyFromRaw(const QString& raw)
{
    return caseFromRaw(allRandomStrategies, raw);
}

QString title(RandomStrategy strategy, const ProductLexicon& lexicon)
{
    // Any value other than lessRepetition gets the classic label, matching the fallback in
    // toRaw().
    return lexicon[strategy == RandomStrategy::lessRepetition ? VocabularyTerm::lessRepetition
                                                              : VocabularyTerm::classicRandom];
}

} // namespace ferrotune
