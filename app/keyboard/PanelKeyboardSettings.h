#pragma once

// The in-panel keys: twelve actions that single keys perform while the
// player panel has the keyboard, each with a key code and a modifier mask
// (stored codes, see KeyboardShortcut.h). Every action always has a key;
// plain keys are allowed; the built-in keys can be restored at once.
//
// Storage: "panelKeyboard.v1", data holding a JSON object from action name to
// key code, and "panelKeyboard.v1.modifiers", a dictionary value from action
// name to mask, always written together in one change. A stored configuration that does not decode, holds a reserved
// key or a foreign modifier bit, or gives two actions one key and mask, is
// ignored as a whole (the built-in keys stay in force) and nothing is
// written.
//
// Main thread only.

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace ferrotune {

class PreferencesStore;

enum class PanelKeyboardAction { left, right, up, down, lock, exclude, favorite, scope, playPause, previous, next, pin };

inline constexpr std::array<PanelKeyboardAction, 12> allPanelKeyboardActions{
    PanelKeyboardAction::left,     PanelKeyboardAction::right,   PanelKeyboardAction::up,
    PanelKeyboardAction::down,     PanelKeyboardAction::lock,    PanelKeyboardAction::exclude,
    PanelKeyboardAction::favorite, PanelKeyboardAction::scope,   PanelKeyboardAction::playPause,
    PanelKeyboardAction::previous, PanelKeyboardAction::next,    PanelKeyboardAction::pin};

QString toRaw(PanelKeyboardAction action);
std::optional<PanelKeyboardAction> panelKeyboardActionFromRaw(const QString& raw);
QString title(PanelKeyboardAction action);
std::uint32_t defaultKey(PanelKeyboardAction action);
std::uint32_t defaultModifiers(PanelKeyboardAction action);
// Only the wheel steps (up, down) act again on an auto-repeated press.
bool allowsRepeat(PanelKeyboardAction action);

class PanelKeyboardSettings {
public:
    static constexpr const char* storageKey = "panelKeyboard.v1";
    static constexpr const char* modifiersStorageKey = "panelKeyboard.v1.modifiers";

    explicit PanelKeyboardSettings(std::shared_ptr<PreferencesStore> defaults);

    // At most 127 and none of Return, Tab, Delete, Esc, the modifier keys,
    // keypad Enter or forward delete.
    static bool isValid(std::uint32_t keyCode);

    const std::map<PanelKeyboardAction, std::uint32_t>& keys() const { return keys_; }
    const std::map<PanelKeyboardAction, std::uint32_t>& modifiers() const { return modifiers_; }

    // The first action whose key and mask both match.
    std::optional<PanelKeyboardAction> action(std::uint32_t key, std::uint32_t modifiers) const;
    // None when modified, else the action of the plain key.
    std::optional<PanelKeyboardAction> actionUnmodified(std::uint32_t key, bool modified) const;

    // Gives the action the key and mask and stores both tables; answers none
    // on success or the text to show, changing nothing in memory or in the
    // store (a key already used or reserved, or a store that refuses the
    // write).
    std::optional<QString> assign(std::uint32_t key, PanelKeyboardAction action, std::uint32_t modifiers);
    // Restores every built-in key and mask and stores them; answers as
    // assign does.
    std::optional<QString> reset();

private:
    using Table = std::map<PanelKeyboardAction, std::uint32_t>;

    void load();
    // Makes the tables the current ones once the store has taken both in one
    // write; the text to show when it refuses.
    std::optional<QString> change(Table keys, Table modifiers);

    std::shared_ptr<PreferencesStore> defaults_;
    Table modifiers_;
    Table keys_;
};

} // namespace ferrotune
