#pragma once

// What the three wheels' gestures mean for the application. For each column
// (group, collection, track) with its wheel:
//
//   onInteraction      focus the column (no focus mark), release a lock held
//                      by that column, begin browsing
//   onToggleLock       focus the column, toggle the playback lock at it
//   onNamePressBegan   focus the column, cancel pending playback (prepared
//                      audio too)
//   onToggleExclusion  focus the column, toggle its exclusion
//
// and the commits: the group wheel begins browsing and chooses the group, the
// collection wheel begins browsing and chooses the collection, the song wheel
// previews the song. The actions are the application's; they hold it weakly
// and do nothing once it is gone.

#include <core/catalog/CatalogColumn.h>

#include <array>
#include <cstdint>
#include <functional>

namespace ferrotune {

struct WheelActions {
    std::function<void(CatalogColumn column, bool showIndicator)> focusKeyboardColumn;
    std::function<void(CatalogColumn column)> unlockPlayback;
    std::function<void()> beginBrowsing;
    std::function<void(CatalogColumn column)> togglePlaybackLock;
    std::function<void(bool preservingPreparedAudio)> cancelPendingPlayback;
    std::function<void(CatalogColumn column)> togglePlaybackExclusion;
    std::function<void(std::int64_t index)> chooseGroup;
    std::function<void(std::int64_t index)> chooseCollection;
    std::function<void(std::int64_t index)> previewSong;
};

namespace detail {

template <typename Function, typename... Arguments>
void callIfSet(const Function& function, Arguments&&... arguments)
{
    if (function) {
        function(std::forward<Arguments>(arguments)...);
    }
}

} // namespace detail

// Binds onInteraction, onToggleLock, onNamePressBegan and onToggleExclusion
// of the group, collection and song wheels, in this order.
template <typename Wheel>
void bindWheelInteractions(Wheel& group, Wheel& collection, Wheel& song, const WheelActions& actions)
{
    const std::array<std::pair<Wheel*, CatalogColumn>, 3> wheels = {
        {{&group, CatalogColumn::group}, {&collection, CatalogColumn::collection}, {&song, CatalogColumn::track}}};
    for (const auto& [wheel, column] : wheels) {
        wheel->onInteraction = [actions, column = column] {
            detail::callIfSet(actions.focusKeyboardColumn, column, false);
            detail::callIfSet(actions.unlockPlayback, column);
            detail::callIfSet(actions.beginBrowsing);
        };
        wheel->onToggleLock = [actions, column = column] {
            detail::callIfSet(actions.focusKeyboardColumn, column, false);
            detail::callIfSet(actions.togglePlaybackLock, column);
        };
        wheel->onNamePressBegan = [actions, column = column] {
            detail::callIfSet(actions.focusKeyboardColumn, column, false);
            detail::callIfSet(actions.cancelPendingPlayback, false);
        };
        wheel->onToggleExclusion = [actions, column = column] {
            detail::callIfSet(actions.focusKeyboardColumn, column, false);
            detail::callIfSet(actions.togglePlaybackExclusion, column);
        };
    }
}

// Binds the three wheels' onCommit.
template <typename Wheel>
void bindWheelCommits(Wheel& group, Wheel& collection, Wheel& song, const WheelActions& actions)
{
    group.onCommit = [actions](auto index) {
        detail::callIfSet(actions.beginBrowsing);
        detail::callIfSet(actions.chooseGroup, static_cast<std::int64_t>(index));
    };
    collection.onCommit = [actions](auto index) {
        detail::callIfSet(actions.beginBrowsing);
        detail::callIfSet(actions.chooseCollection, static_cast<std::int64_t>(index));
    };
    song.onCommit = [actions](auto index) { detail::callIfSet(actions.previewSong, static_cast<std::int64_t>(index)); };
}

} // namespace ferrotune
