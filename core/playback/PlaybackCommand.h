#pragma once

// The one vocabulary of every input that can change playback, and the fixed
// decision table that accepts or refuses a command against a snapshot of the
// application's state.

#include <core/catalog/CatalogValues.h>
#include <core/policy/PlaybackCommandRejection.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace ferrotune {

// Where to seek: a fraction of the song's duration or an absolute time.
class PlaybackSeekPosition {
public:
    struct Fraction {
        double value = 0;
        bool operator==(const Fraction&) const = default;
    };
    struct Seconds {
        double value = 0;
        bool operator==(const Seconds&) const = default;
    };
    using Case = std::variant<Fraction, Seconds>;

    PlaybackSeekPosition(Fraction value) : value_(value) {}
    PlaybackSeekPosition(Seconds value) : value_(value) {}
    static PlaybackSeekPosition fraction(double value) { return Fraction{value}; }
    static PlaybackSeekPosition seconds(double value) { return Seconds{value}; }

    const Case& value() const noexcept { return value_; }
    bool isFraction() const noexcept { return std::holds_alternative<Fraction>(value_); }
    // The payload of either case.
    double number() const noexcept;

    // Finite and not below 0 (-0 included); a fraction also not above 1.
    bool isValid() const noexcept;

    bool operator==(const PlaybackSeekPosition&) const = default;

private:
    Case value_;
};

// The answer of the decision table.
class PlaybackCommandResult {
public:
    static PlaybackCommandResult accepted() { return PlaybackCommandResult(std::nullopt); }
    static PlaybackCommandResult unavailable(const PlaybackCommandRejection& rejection)
    {
        return PlaybackCommandResult(rejection.kind());
    }

    bool isAccepted() const noexcept { return !rejection_.has_value(); }
    // The rejection of an unavailable result.
    std::optional<PlaybackCommandRejection> rejection() const;

    bool operator==(const PlaybackCommandResult&) const = default;

private:
    explicit PlaybackCommandResult(std::optional<PlaybackCommandRejection::Kind> rejection) : rejection_(rejection) {}
    std::optional<PlaybackCommandRejection::Kind> rejection_;
};

// A request to change playback.
class PlaybackCommand {
public:
    // Play the song at index of the song wheel's list; allowResume lets the
    // already installed audio of that same song resume instead of reloading.
    struct Select {
        std::int64_t index = 0;
        bool allowResume = false;
        bool operator==(const Select&) const = default;
    };
    // Seek the installed song, only while it is still the song the sender saw.
    struct Seek {
        PlaybackSeekPosition position = PlaybackSeekPosition::seconds(0);
        MediaIdentity expectedIdentity;
        bool operator==(const Seek&) const = default;
    };
    struct Play {
        bool operator==(const Play&) const = default;
    };
    struct Pause {
        bool operator==(const Pause&) const = default;
    };
    struct TogglePlayPause {
        bool operator==(const TogglePlayPause&) const = default;
    };
    // A random next song.
    struct Next {
        bool operator==(const Next&) const = default;
    };
    // A step back through the history.
    struct Previous {
        bool operator==(const Previous&) const = default;
    };
    // The installed song ended by itself; continues as an automatic next.
    struct NaturalEnd {
        bool operator==(const NaturalEnd&) const = default;
    };
    // Retry the last failed request.
    struct Retry {
        bool operator==(const Retry&) const = default;
    };
    using Case = std::variant<Select, Seek, Play, Pause, TogglePlayPause, Next, Previous, NaturalEnd, Retry>;

    template <typename T>
    requires std::is_constructible_v<Case, T> PlaybackCommand(T value) : value_(std::move(value)) {}

    static PlaybackCommand select(std::int64_t index, bool allowResume) { return Select{index, allowResume}; }
    static PlaybackCommand seek(PlaybackSeekPosition position, MediaIdentity expectedIdentity)
    {
        return Seek{position, std::move(expectedIdentity)};
    }
    static PlaybackCommand play() { return Play{}; }
    static PlaybackCommand pause() { return Pause{}; }
    static PlaybackCommand togglePlayPause() { return TogglePlayPause{}; }
    static PlaybackCommand next() { return Next{}; }
    static PlaybackCommand previous() { return Previous{}; }
    static PlaybackCommand naturalEnd() { return NaturalEnd{}; }
    static PlaybackCommand retry() { return Retry{}; }

    const Case& value() const noexcept { return value_; }
    template <typename T> const T* as() const noexcept { return std::get_if<T>(&value_); }
    template <typename T> bool is() const noexcept { return std::holds_alternative<T>(value_); }

    bool operator==(const PlaybackCommand&) const = default;

private:
    Case value_;
};

// The facts a command is judged against; the application fills them from its
// own state for every command.
struct PlaybackCommandState {
    // A song is selected on the song wheel.
    bool hasSelection = false;
    // The player holds a requested song and no restore is still pending.
    bool hasTrack = false;
    // Playback is wanted (playing or about to play).
    bool isPlaying = false;
    // Loading, randomising, navigating, or resolving or installing media.
    bool isBusy = false;
    // The scope is favourites and holds nothing playable.
    bool emptyScope = false;
    // The song in the header is excluded.
    bool selectionExcluded = false;
    // An earlier history entry is allowed in the current context.
    bool hasHistory = false;
    // A retry action is stored for a failure that is shown.
    bool canRetry = false;
    // The installed song is ready and its timeline can seek.
    bool canSeek = false;
    // The installed song; absent when nothing is installed.
    std::optional<MediaIdentity> identity = std::nullopt;

    bool operator==(const PlaybackCommandState&) const = default;
};

// The decision table over one state.
struct PlaybackCommandAvailability {
    PlaybackCommandState state;

    explicit PlaybackCommandAvailability(PlaybackCommandState state) : state(std::move(state)) {}

    PlaybackCommandResult result(const PlaybackCommand& command) const;
};


} // namespace ferrotune

