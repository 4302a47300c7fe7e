#pragma once

// Where the library keeps its state in the preferences store: the key names,
// how a provider id becomes part of a key, the one-time clean-up of keys left
// by earlier layouts, and the stored queue of each provider.

#include <QByteArray>
#include <QString>

#include <optional>

namespace ferrotune {

class PreferencesStore;
struct PlaybackSnapshot;

struct LibraryStorage {
    LibraryStorage() = delete;

    // Data: the JSON of the favourites.
    static constexpr const char* favoritesKey = "library.favorites.v3";
    // Text: the id of the provider the user selected.
    static constexpr const char* providerKey = "library.provider.v1";

    // Data: the stored queue of one provider.
    static QString queueKey(const QString& providerID);
    // Text: the id of the group last chosen for one provider.
    static QString browseGroupKey(const QString& providerID);

    // The provider id as it appears in a key: its UTF-8 bytes in standard
    // Base64 (padding kept) with every "/" replaced by "_".
    static QString escapedProviderID(const QString& providerID);

    // Removes the keys of earlier layouts, once per store; later calls do
    // nothing.
    static void prepare(PreferencesStore& defaults);

    // The provider's stored queue when it exists, decodes and is valid for
    // that provider; otherwise absent, and the stored value stays.
    static std::optional<PlaybackSnapshot> readQueue(const QString& providerID, const PreferencesStore& defaults);
    // The bytes stored under the provider's queue key for the snapshot;
    // absent when the snapshot is not valid for that provider.
    static std::optional<QByteArray> encodeQueue(const PlaybackSnapshot& snapshot, const QString& providerID);
    // Stores the snapshot under the provider's queue key when it is valid for
    // that provider; otherwise the previous value stays.
    static void writeQueue(const PlaybackSnapshot& snapshot, const QString& providerID, PreferencesStore& defaults);
};

} // namespace ferrotune
