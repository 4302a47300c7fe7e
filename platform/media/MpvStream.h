#pragma once

// The bridge between libmpv's stream callbacks and a resource-loader delegate:
// mpv opens an address of the delegate's scheme, and each open stream turns
// mpv's blocking reads and seeks into loading requests.

#include <platform/media/MediaItem.h>

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

struct mpv_handle;

namespace ferrotune::mpvstream {

// What the streams of one item share with the player.
class StreamTarget {
public:
    explicit StreamTarget(std::shared_ptr<MediaAsset> asset) : asset_(std::move(asset)) {}

    const std::shared_ptr<MediaAsset>& asset() const noexcept { return asset_; }

    // The first error the delegate answered a request with: the reason the
    // item's data stopped, whatever mpv makes of it.
    void recordFailure(const MediaError& error);
    std::optional<MediaError> failure() const;

private:
    const std::shared_ptr<MediaAsset> asset_;
    mutable std::mutex mutex_;
    std::optional<MediaError> failure_;
};

class Stream;
struct StreamHandle;

// The items a player can open by token, and the streams open now.
class StreamRegistry {
public:
    StreamRegistry();
    // Only once mpv is gone: the cookies of closed streams go with it.
    ~StreamRegistry();

    // Registers the scheme with mpv once; false when mpv refuses it.
    bool registerScheme(mpv_handle* mpv, const QString& scheme);

    void add(const QString& token, std::shared_ptr<StreamTarget> target);
    // Forgets the token and stops every stream open for its target.
    void remove(const QString& token);
    // Stops every open stream and refuses new ones (before the player goes).
    void close();

    // The address mpv is given: the asset's address with the token.
    static QString addressFor(const QUrl& url, const QString& token);

    // The streams open now, so that stopping reaches them.
    bool attach(Stream* stream);
    void detach(Stream* stream);

private:
    std::shared_ptr<StreamTarget> find(const QString& token);
    static int open(void* userData, char* uri, void* info);

    std::mutex mutex_;
    bool closed_ = false;
    std::set<QString> schemes_;
    std::map<QString, std::shared_ptr<StreamTarget>> targets_;
    std::set<Stream*> streams_;
    // Every cookie handed to mpv, kept (a few bytes each once closed) until
    // the registry goes.
    std::vector<std::unique_ptr<StreamHandle>> handles_;
};

} // namespace ferrotune::mpvstream
