#pragma once

// Where random moves take songs from, and how they choose.

#include <runtime/json/JsonCoding.h>
#include <core/library/Vocabulary.h>

#include <QString>

#include <array>
#include <optional>

namespace ferrotune {

// All songs, or only favourites. Stored by raw value under
// listeningScopeStorageKey; its JSON form is the raw value as a string.
enum class ListeningScope { all, favorites };

inline constexpr const char* listeningScopeStorageKey = "listeningScope";

QString toRaw(ListeningScope scope);
// "all" or "favorites"; any other text gives absent.
std::optional<ListeningScope> listeningScopeFromRaw(const QString& raw);
inline constexpr std::array<ListeningScope, 2> allListeningScopes{ListeningScope::all, ListeningScope::favorites};

// The stored scope: favourites only when the stored text is exactly
// "favorites" and there are favourites; all songs otherwise.
ListeningScope restoredListeningScope(const std::optional<QString>& stored, bool hasFavorites);

// The label of the scope in the lexicon's wording.
QString title(ListeningScope scope, const ProductLexicon& lexicon);

FERROTUNE_DECLARE_JSON_CODING(ListeningScope)

// A plain uniform pick, or the song heard least recently. Stored by raw value
// under randomStrategyStorageKey.
enum class RandomStrategy { classic, lessRepetition };

inline constexpr const char* randomStrategyStorageKey = "randomStrategy";

QString toRaw(RandomStrategy strategy);
// "classic" or "lessRepetition"; any other text gives absent.
std::optional<RandomStrategy> randomStrategyFromRaw(const QString& raw);
inline constexpr std::array<RandomStrategy, 2> allRandomStrategies{RandomStrategy::classic,
                                                                   RandomStrategy::lessRepetition};

// The label of the strategy in the lexicon's wording; restaurant without one.
QString title(RandomStrategy strategy, const ProductLexicon& lexicon = ProductLexicon{});

} // namespace ferrotune
