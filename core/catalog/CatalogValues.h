#pragma once

// The values in which the program speaks about music: where a song comes from
// and how its audio is reached, songs, groups, collections and pages, what a
// provider announces about itself, and a place on the three wheels. All are
// plain values; none validates when built (Song::isValid is asked for
// explicitly). JSON forms are in CatalogJson.h.

#include <runtime/support/Hashing.h>

#include <QDateTime>
#include <QHashFunctions>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace ferrotune {

// A song's identity, independent of the provider serving it. The key is
// derived once, when the identity is built, and always matches the two texts.
class MediaIdentity {
public:
    MediaIdentity() : MediaIdentity(QString(), QString()) {}
    MediaIdentity(QString platformID, QString itemID);

    // The identity namespace (the platform the item belongs to).
    const QString& platformID() const noexcept { return platformID_; }
    // The item's id inside that namespace.
    const QString& itemID() const noexcept { return itemID_; }
    // "media:" + base64url(platformID) + ":" + base64url(itemID), without
    // padding; holds exactly two colons.
    const QString& key() const noexcept { return key_; }
    const QString& persistenceKey() const noexcept { return key_; }

    // The key follows from the two texts, so they decide equality.
    friend bool operator==(const MediaIdentity& a, const MediaIdentity& b) noexcept
    {
        return a.platformID_ == b.platformID_ && a.itemID_ == b.itemID_;
    }

private:
    QString platformID_;
    QString itemID_;
    QString key_;
};

// How a provider reaches a song's audio.
class MediaReference {
public:
    // The audio's address as URL text.
    struct DirectURL {
        QString url;
        bool operator==(const DirectURL&) const = default;
    };
    // An item id that only the provider can turn into playable media.
    struct ProviderItem {
        QString id;
        bool operator==(const ProviderItem&) const = default;
    };
    using Case = std::variant<DirectURL, ProviderItem>;

    MediaReference() : value_(ProviderItem{}) {}
    MediaReference(DirectURL value) : value_(std::move(value)) {}
    MediaReference(ProviderItem value) : value_(std::move(value)) {}

    static MediaReference directURL(QString url) { return MediaReference(DirectURL{std::move(url)}); }
    static MediaReference providerItem(QString id) { return MediaReference(ProviderItem{std::move(id)}); }

    const Case& value() const noexcept { return value_; }
    bool isDirectURL() const noexcept { return std::holds_alternative<DirectURL>(value_); }
    bool isProviderItem() const noexcept { return std::holds_alternative<ProviderItem>(value_); }
    // The payload text of either case.
    const QString& text() const noexcept;

    bool operator==(const MediaReference&) const = default;

private:
    Case value_;
};

// Playable media a provider returned for one song.
struct ResolvedMedia {
    QUrl url;
    // After this instant url must no longer be used; absent: no expiry.
    std::optional<QDateTime> expiresAt;

    bool operator==(const ResolvedMedia&) const = default;
};

// The titles of the three wheel columns as a provider names them.
struct BrowseColumns {
    QString group;
    QString collection;
    QString track;

    bool operator==(const BrowseColumns&) const = default;
};

// What a provider announces about itself.
struct ProviderDescriptor {
    QString id;
    QString name;
    BrowseColumns columns;
    std::optional<QString> preferredGroupID;
    // The platformID values whose identities this provider accepts.
    QSet<QString> identityNamespaces;
    // Hosts from which resolved audio may be played.
    QSet<QString> mediaHosts;
    // Hosts from which collection artwork may be fetched.
    QSet<QString> artworkHosts;

    ProviderDescriptor() = default;
    // Without identityNamespaces the namespaces are the set holding id alone.
    ProviderDescriptor(QString id, QString name, BrowseColumns columns, std::optional<QString> preferredGroupID,
                       std::optional<QSet<QString>> identityNamespaces, QSet<QString> mediaHosts,
                       QSet<QString> artworkHosts);

    // The descriptor that stands in while no provider is active.
    static const ProviderDescriptor& unconfigured();

    // True exactly when identityNamespaces holds the identity's platformID
    // (case-sensitive).
    bool accepts(const MediaIdentity& identity) const { return identityNamespaces.contains(identity.platformID()); }

    bool operator==(const ProviderDescriptor&) const = default;
};

// A group of the catalogue (a category).
struct CatalogGroup {
    QString id;
    QString title;

    bool operator==(const CatalogGroup&) const = default;
};

// A collection (an issue or song list).
struct CatalogCollection {
    QString id;
    QString title;
    // The cover image's address as URL text.
    std::optional<QString> artworkURL;

    bool operator==(const CatalogCollection&) const = default;
};

// One page of a group's collections. Has no equality of its own.
struct CatalogPage {
    std::vector<CatalogCollection> items;
    // Counted from 1.
    std::int64_t number = 1;
    std::int64_t pageCount = 1;
};

// One playable track.
struct Song {
    MediaIdentity identity;
    QString title;
    // May be empty.
    QString artist;
    // Minutes and seconds separated by a colon, as shown ("3:45").
    QString durationText;
    // The position in its collection, counted from 1.
    std::optional<std::int64_t> trackNumber;
    MediaReference reference;

    // The identity's key.
    const QString& id() const noexcept { return identity.persistenceKey(); }
    // The duration read from durationText: two readable numbers between
    // colons give minutes × 60 + seconds; anything else gives 0.
    double seconds() const;
    // The one validity rule for songs, shared by every reader of songs.
    bool isValid() const;

    bool operator==(const Song&) const = default;
};

// Reads a duration text as Song::seconds does.
double durationSeconds(QStringView durationText);

// True when the text is a well-formed http(s) URL with a non-empty host and
// no user information: the rule for a song's direct URL.
bool isAcceptableDirectURL(const QString& text);

// One place on the three wheels, with everything needed to show it. The
// indices are not checked: whoever reads one checks them before indexing.
struct LibrarySelection {
    QString providerID;
    CatalogGroup group;
    CatalogPage page;
    std::int64_t collectionIndex = 0;
    std::vector<Song> songs;
    std::int64_t songIndex = 0;
};

// A provider's cache statistics. Has no equality of its own.
struct ProviderDiagnostics {
    std::int64_t memoryHits = 0;
    std::int64_t diskHits = 0;
    std::int64_t entries = 0;
};

size_t qHash(const MediaIdentity& value, size_t seed = 0) noexcept;
size_t qHash(const MediaReference& value, size_t seed = 0) noexcept;
size_t qHash(const ResolvedMedia& value, size_t seed = 0) noexcept;
size_t qHash(const BrowseColumns& value, size_t seed = 0) noexcept;
size_t qHash(const ProviderDescriptor& value, size_t seed = 0) noexcept;
size_t qHash(const CatalogGroup& value, size_t seed = 0) noexcept;
size_t qHash(const CatalogCollection& value, size_t seed = 0) noexcept;
size_t qHash(const Song& value, size_t seed = 0) noexcept;

} // namespace ferrotune

FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::MediaIdentity)
FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::MediaReference)
FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::ResolvedMedia)
FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::BrowseColumns)
FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::ProviderDescriptor)
FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::CatalogGroup)
FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::CatalogCollection)
FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::Song)
