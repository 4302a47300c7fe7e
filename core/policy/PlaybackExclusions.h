#pragma once

#include <core/catalog/CatalogColumn.h>
#include <core/catalog/CatalogValues.h>
#include <core/library/SongBookmark.h>

#include <QSet>
#include <QString>

#include <optional>

namespace ferrotune {

class CatalogDirectory;

// The groups, collections and songs of one provider that playback must never
// land on. A group's collections are known only from the directory: resolving
// against it fills inheritedCollectionIDs. Everything of another provider,
// and everything while providerID is absent, is allowed.
struct PlaybackExclusions {
    // Absent when nothing was ever excluded.
    std::optional<QString> providerID = std::nullopt;
    QSet<QString> groupIDs = {};
    // Collections excluded directly.
    QSet<QString> collectionIDs = {};
    QSet<MediaIdentity> identities = {};
    // Collections excluded because their group is.
    QSet<QString> inheritedCollectionIDs = {};

    void clear() { *this = PlaybackExclusions{}; }

    // Nothing excluded directly (inherited collections do not count).
    bool isEmpty() const { return groupIDs.isEmpty() && collectionIDs.isEmpty() && identities.isEmpty(); }

    // A copy whose inherited collections are those the directory lists for
    // the excluded groups; groups it does not know add nothing.
    PlaybackExclusions resolved(const CatalogDirectory& directory) const;

    // These three ignore the provider.
    bool excludesGroup(const QString& groupID) const { return groupIDs.contains(groupID); }
    bool excludesCollection(const QString& collectionID) const
    {
        return collectionIDs.contains(collectionID) || inheritedCollectionIDs.contains(collectionID);
    }
    bool excludesTrack(const MediaIdentity& identity, const QString& collectionID) const
    {
        return excludesCollection(collectionID) || identities.contains(identity);
    }

    // Whether these exclusions speak about the provider at all.
    bool appliesTo(const QString& provider) const { return providerID && *providerID == provider; }

    bool allows(const SongBookmark& bookmark) const;
    // A selection whose indices lie outside its lists is never allowed.
    bool allows(const LibrarySelection& selection) const;

    // A lock at the column on the bookmark's place: only the levels down to
    // the column are tested.
    bool allowsLock(CatalogColumn column, const SongBookmark& bookmark) const;

    // Excludes or re-includes the bookmark's group, collection or song; the
    // exclusions of another provider are dropped first. A collection or song
    // excluded only through its parent cannot be toggled on its own: false,
    // nothing changes. Never touches inheritedCollectionIDs.
    bool toggle(CatalogColumn column, const SongBookmark& bookmark);

    bool operator==(const PlaybackExclusions&) const = default;
};

} // namespace ferrotune
