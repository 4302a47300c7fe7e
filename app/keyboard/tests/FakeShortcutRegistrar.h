#pragma once

#include <app/keyboard/ShortcutSettings.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace ferrotune::testing {

// A registrar that keeps what is registered, logs every call, refuses the key
// codes it is told to, and presses a hot key on request. Its state is shared
// so a test can look at it after the settings took the registrar.
class FakeShortcutRegistrar final : public ShortcutRegistering {
public:
    struct State {
        std::map<ShortcutAction, KeyboardShortcut> registered;
        std::vector<QString> calls;
        std::set<std::uint32_t> refusedKeys;
        FakeShortcutRegistrar* registrar = nullptr;
    };
    explicit FakeShortcutRegistrar(std::shared_ptr<State> state) : state_(std::move(state))
    {
        state_->registrar = this;
    }
    ~FakeShortcutRegistrar() override { state_->registrar = nullptr; }

    void registerShortcut(const KeyboardShortcut& shortcut, ShortcutAction action) override
    {
        state_->calls.push_back("register " + toRaw(action));
        if (state_->refusedKeys.count(shortcut.keyCode)) {
            throw std::runtime_error("refused");
        }
        state_->registered[action] = shortcut;
    }
    void unregisterShortcut(ShortcutAction action) override
    {
        state_->calls.push_back("unregister " + toRaw(action));
        state_->registered.erase(action);
    }
    // The system reports a press of the action's hot key, if registered.
    void press(ShortcutAction action)
    {
        if (state_->registered.count(action) && onAction) {
            onAction(action);
        }
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace ferrotune::testing
