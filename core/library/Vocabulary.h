#pragma once

// The two wordings of the interface: the themed restaurant wording and the
// plain standard one. Every label that names a concept of the player comes
// from here.

#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <optional>
#include <vector>

namespace ferrotune {

class PreferencesStore;

// The user's choice between the two wordings.
enum class VocabularyStyle { restaurant, standard };

// The preference key under which the chosen style's raw value is kept.
inline constexpr const char* vocabularyStyleStorageKey = "interfaceVocabulary";

QString toRaw(VocabularyStyle style);
std::optional<VocabularyStyle> vocabularyStyleFromRaw(const QString& raw);
// Both styles, restaurant first.
const std::array<VocabularyStyle, 2>& allVocabularyStyles();
// The style's own name.
QString title(VocabularyStyle style);

// The stored style: standard only when the stored text is exactly
// "standard"; restaurant otherwise (nothing stored, or any other text).
// Nothing is written back.
VocabularyStyle restoredVocabularyStyle(const PreferencesStore& defaults);
// Stores the style's raw value under the storage key.
void saveVocabularyStyle(VocabularyStyle style, PreferencesStore& defaults);

// The concepts of the interface that exist in both wordings.
enum class VocabularyTerm {
    welcome,
    preferences,
    application,
    layout,
    expandedLayout,
    compactLayout,
    chef,
    scrollFeel,
    systemMomentum,
    customMomentum,
    exclusions,
    randomStyle,
    classicRandom,
    lessRepetition,
    shortcuts,
    playPause,
    previousTrack,
    nextTrack,
    favorite,
    unfavorite,
    allSongs,
    favorites,
    lock,
    exclude,
    unexclude,
    chooseChef,
    chefUnavailable,
    addChef,
    noChef,
    chooseChefFirst,
    sourceMismatch,
    excludedTrack,
    excludedPreview,
    emptyLock,
    excludedParent,
    hideExcludedToggle,
};

inline constexpr std::size_t vocabularyTermCount = 36;

// A term's two labels.
struct VocabularyLabels {
    QString restaurant;
    QString standard;

    bool operator==(const VocabularyLabels&) const = default;
};

// The term's name.
QString toRaw(VocabularyTerm term);
// The term whose name equals the text exactly.
std::optional<VocabularyTerm> vocabularyTermFromRaw(const QString& raw);
// Every term, in the order of the enumeration.
const std::array<VocabularyTerm, vocabularyTermCount>& allVocabularyTerms();
VocabularyLabels labels(VocabularyTerm term);
// The term's label in the given wording.
QString title(VocabularyTerm term, VocabularyStyle style);

// The groups of terms explained by the help text, in order.
const std::vector<std::vector<VocabularyTerm>>& vocabularyHelpTopics();
// One line per help topic: the restaurant labels joined by "／", " ＝ ", then
// the standard labels joined by "／".
const QStringList& vocabularyHelpLines();

// A wording bound to one style.
struct ProductLexicon {
    VocabularyStyle style = VocabularyStyle::restaurant;

    QString operator[](VocabularyTerm term) const { return title(term, style); }
    bool operator==(const ProductLexicon&) const = default;
};

// The text the user is shown for a caught error, in the given wording: a
// library error that names a concept of the player reads as that concept's
// term (sourceMismatch as `sourceMismatch`, noProvider as `chooseChefFirst`);
// any other error reads as its own description (errorDescription), and a
// cancellation as nothing.
QString userFacingDescription(const std::exception_ptr& error, ProductLexicon vocabulary);

} // namespace ferrotune
