/*
 * Maps each term of the interface to its raw name and its two wordings, and picks the wording for
 * a style. One table, indexed by the enumeration value, feeds the labels, the titles, the lookup
 * by name and the list of terms, so these cannot disagree. The chosen style travels through the
 * preferences store as raw text. Error messages and help lines are built on top of the titles.
 */
#include <core/library/Vocabulary.h>

#include <core/catalog/LibraryError.h>
#include <core/texts/VocabularyTexts.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/errors/ErrorDescription.h>

#include <QHash>

namespace ferrotune {

namespace {

// One row of the table: the term, the text used as its raw name, and its wording in both styles.
struct TermEntry {
    VocabularyTerm term;
    const char* name;
    texts::core::Wording wording;
};

// Kept in the order of the enumeration; termEntry() relies on it.
constexpr TermEntry termTable[] = {
    {VocabularyTerm::welcome, "welcome", texts::core::vocabulary::welcome},
    {VocabularyTerm::preferences, "preferences", texts::core::vocabulary::preferences},
    {VocabularyTerm::application, "application", texts::core::vocabulary::application},
    {VocabularyTerm::layout, "layout", texts::core::vocabulary::layout},
    {VocabularyTerm::expandedLayout, "expandedLayout", texts::core::vocabulary::expandedLayout},
    {VocabularyTerm::compactLayout, "compactLayout", texts::core::vocabulary::compactLayout},
    {VocabularyTerm::chef, "chef", texts::core::vocabulary::chef},
    {VocabularyTerm::scrollFeel, "scrollFeel", texts::core::vocabulary::scrollFeel},
    {VocabularyTerm::systemMomentum, "systemMomentum", texts::core::vocabulary::systemMomentum},
    {VocabularyTerm::customMomentum, "customMomentum", texts::core::vocabulary::customMomentum},
    {VocabularyTerm::exclusions, "exclusions", texts::core::vocabulary::exclusions},
    {VocabularyTerm::randomStyle, "randomStyle", texts::core::vocabulary::randomStyle},
    {VocabularyTerm::classicRandom, "classicRandom", texts::core::vocabulary::classicRandom},
    {VocabularyTerm::lessRepetition, "lessRepetition", texts::core::vocabulary::lessRepetition},
    {VocabularyTerm::shortcuts, "shortcuts", texts::core::vocabulary::shortcuts},
    {VocabularyTerm::playPause, "playPause", texts::core::vocabulary::playPause},
    {VocabularyTerm::previousTrack, "previousTrack", texts::core::vocabulary::previousTrack},
    {VocabularyTerm::nextTrack, "nextTrack", texts::core::vocabulary::nextTrack},
    {VocabularyTerm::favorite, "favorite", texts::core::vocabulary::favorite},
    {VocabularyTerm::unfavorite, "unfavorite", texts::core::vocabulary::unfavorite},
    {VocabularyTerm::allSongs, "allSongs", texts::core::vocabulary::allSongs},
    {VocabularyTerm::favorites, "favorites", texts::core::vocabulary::favorites},
    {VocabularyTerm::lock, "lock", texts::core::vocabulary::lock},
    {VocabularyTerm::exclude, "exclude", texts::core::vocabulary::exclude},
    {VocabularyTerm::unexclude, "unexclude", texts::core::vocabulary::unexclude},
    {VocabularyTerm::chooseChef, "chooseChef", texts::core::vocabulary::chooseChef},
    {VocabularyTerm::chefUnavailable, "chefUnavailable", texts::core::vocabulary::chefUnavailable},
    {VocabularyTerm::addChef, "addChef", texts::core::vocabulary::addChef},
    {VocabularyTerm::noChef, "noChef", texts::core::vocabulary::noChef},
    {VocabularyTerm::chooseChefFirst, "chooseChefFirst", texts::core::vocabulary::chooseChefFirst},
    {VocabularyTerm::sourceMismatch, "sourceMismatch", texts::core::vocabulary::sourceMismatch},
    {VocabularyTerm::excludedTrack, "excludedTrack", texts::core::vocabulary::excludedTrack},
    {VocabularyTerm::excludedPreview, "excludedPreview", texts::core::vocabulary::excludedPreview},
    {VocabularyTerm::emptyLock, "emptyLock", texts::core::vocabulary::emptyLock},
    {VocabularyTerm::excludedParent, "excludedParent", texts::core::vocabulary::excludedParent},
    {VocabularyTerm::hideExcludedToggle, "hideExcludedToggle", texts::core::vocabulary::hideExcludedToggle},
};

// A new term needs an enumerator, a row at the same position and a higher vocabularyTermCount.
// This check ties the row count to that constant.
static_assert(std::size(termTable) == vocabularyTermCount);

// Row i must hold the term whose value is i: chef has the value 6 and so must stand in row 6.
// Swapping two rows stops the build instead of giving two terms each other's labels.
constexpr bool tableFollowsEnumeration()
{
    for (std::size_t i = 0; i < std::size(termTable); ++i) {
        if (static_cast<std::size_t>(termTable[i].term) != i) {
            return false;
        }
    }
    return true;
}
static_assert(tableFollowsEnumeration());

// Direct indexing without a range check, so term must be a declared enumerator and not a number
// cast from outside.
const TermEntry& termEntry(VocabularyTerm term)
{
    return termTable[static_cast<std::size_t>(term)];
}

} // namespace

// These texts are what the preferences store keeps. If "standard" were renamed here alone, a saved
// choice of that style would be restored as restaurant.
QString toRaw(VocabularyStyle style)
{
    return style == VocabularyStyle::standard ? QStringLiteral("standard") : QStringLiteral("restaurant");
}

// Matching is exact and case-sensitive, so "Standard" gives nothing. Unlike
// restoredVocabularyStyle, this leaves the handling of unknown text to the caller.
std::optional<VocabularyStyle> vocabularyStyleFromRaw(const QString& raw)
{
    if (raw == QLatin1String("restaurant")) {
        return VocabularyStyle::restaurant;
    }
    if (raw == QLatin1String("standard")) {
        return VocabularyStyle::standard;
    }
    return std::nullopt;
}

const std::array<VocabularyStyle, 2>& allVocabularyStyles()
{
    static constexpr std::array<VocabularyStyle, 2> styles{VocabularyStyle::restaurant, VocabularyStyle::standard};
    return styles;
}

QString title(VocabularyStyle style)
{
    // The restaurant title is the fallback branch, as it is for terms below.
    const auto& title = texts::core::vocabularyTitle;
    return QString::fromUtf8(style == VocabularyStyle::standard ? title.standard : title.restaurant);
}

VocabularyStyle restoredVocabularyStyle(const PreferencesStore& defaults)
{
    // The text is compared directly instead of going through vocabularyStyleFromRaw, because
    // missing and unknown values share one result here.
    const auto stored = defaults.string(QString::fromLatin1(vocabularyStyleStorageKey));
    return stored == QStringLiteral("standard") ? VocabularyStyle::standard : VocabularyStyle::restaurant;
}

void saveVocabularyStyle(VocabularyStyle style, PreferencesStore& defaults)
{
    defaults.setString(QString::fromLatin1(vocabularyStyleStorageKey), toRaw(style));
}

QString toRaw(VocabularyTerm term)
{
    return QString::fromLatin1(termEntry(term).name);
}

std::optional<VocabularyTerm> vocabularyTermFromRaw(const QString& raw)
{
    // Built on the first call and reused after that; initialisation of a function-local static is
    // thread-safe. Names have to be unique, since a repeated name would replace the earlier entry
    // and leave its term unreachable by name.
    static const QHash<QString, VocabularyTerm> byName = [] {
        QHash<QString, VocabularyTerm> names;
        for (const TermEntry& entry : termTable) {
            names.insert(QString::fromLatin1(entry.name), entry.term);
        }
        return names;
    }();
    const auto found = byName.constFind(raw);
    if (found == byName.constEnd()) {
        return std::nullopt;
    }
    // The term is copied out, so callers hold no iterator or reference into the table.
    return *found;
}

const std::array<VocabularyTerm, vocabularyTermCount>& allVocabularyTerms()
{
    // Filled at compile time from the table, whose order the assertions above have already tied to
    // the enumeration, so no second list needs upkeep.
    static constexpr std::array<VocabularyTerm, vocabularyTermCount> terms = [] {
        std::array<VocabularyTerm, vocabularyTermCount> all{};
        for (std::size_t i = 0; i < vocabularyTermCount; ++i) {
            all[i] = termTable[i].term;
        }
        return all;
    }();
    return terms;
}

VocabularyLabels labels(VocabularyTerm term)
{
    // Returns both wordings at once, for callers that show them side by side or do not depend on a
    // style.
    const TermEntry& entry = termEntry(term);
    return {QString::fromUtf8(entry.wording.restaurant), QString::fromUtf8(entry.wording.standard)};
}

QString title(VocabularyTerm term, VocabularyStyle style)
{
    const TermEntry& entry = termEntry(term);
    return QString::fromUtf8(style == VocabularyStyle::standard ? entry.wording.standard : entry.wording.restaurant);
}

namespace {

// The term a library error is shown as; none for any other error.
std::optional<VocabularyTerm> termOf(const std::exception_ptr& error)
{
    // Rethrowing is the way to reach the type behind an exception_ptr. The pointer must not be
    // null, which userFacingDescription checks before calling.
    try {
        std::rethrow_exception(error);
    } catch (const LibraryError& failure) {
        // Without a default label, compilers that warn about unhandled enumerators can point out a
        // new kind. The return after the switch covers any value that matches no case.
        switch (failure.kind()) {
        case LibraryError::Kind::sourceMismatch:
            return VocabularyTerm::sourceMismatch;
        case LibraryError::Kind::noProvider:
            return VocabularyTerm::chooseChefFirst;
        // These kinds have no term of their own, so the caller falls back to the error's own
        // description.
        case LibraryError::Kind::invalidData:
        case LibraryError::Kind::unsupportedMedia:
            return std::nullopt;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QString userFacingDescription(const std::exception_ptr& error, ProductLexicon vocabulary)
{
    // A null pointer means there is no error and gives an empty string; this has to come before
    // termOf, which rethrows.
    if (!error) {
        return {};
    }
    // The term is looked up in the caller's lexicon, so the same error reads differently in each
    // style.
    if (const auto term = termOf(error)) {
        return vocabulary[*term];
    }
    return errorDescription(error);
}

const std::vector<std::vector<VocabularyTerm>>& vocabularyHelpTopics()
{
    using T = VocabularyTerm;
    // Terms grouped in one inner list share a help line, and the order inside the list is the
    // order of their labels. Terms not listed here get no line.
    static const std::vector<std::vector<VocabularyTerm>> topics{
        {T::chef},
        {T::layout},
        {T::expandedLayout, T::compactLayout},
        {T::systemMomentum, T::customMomentum},
        {T::exclusions},
        {T::randomStyle},
        {T::shortcuts},
        {T::playPause},
        {T::previousTrack, T::nextTrack},
        {T::favorite, T::unfavorite},
        {T::allSongs, T::favorites},
    };
    return topics;
}

const QStringList& vocabularyHelpLines()
{
    // Computed once, which works because every line shows both wordings and so does not depend on
    // the selected style.
    static const QStringList lines = [] {
        QStringList result;
        for (const auto& topic : vocabularyHelpTopics()) {
            QStringList restaurant;
            QStringList standard;
            for (VocabularyTerm term : topic) {
                restaurant.append(title(term, VocabularyStyle::restaurant));
                standard.append(title(term, VocabularyStyle::standard));
            }
            // A topic of two terms with restaurant labels A and B and standard labels C and D
            // gives "A／B ＝ C／D". A topic of one term has no "／" and gives "A ＝ C".
            result.append(restaurant.join(QStringLiteral("／")) + QStringLiteral(" ＝ ") +
                          standard.join(QStringLiteral("／")));
        }
        return result;
    }();
    return lines;
}

} // namespace ferrotune
