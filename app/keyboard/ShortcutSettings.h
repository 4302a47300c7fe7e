#pragma once

// The global hot keys' bindings: which combination starts which action. The
// settings validate a combination before taking it, keep the bindings in the
// preferences store, keep them registered with the registrar, remember per
// action why a stored binding could not be registered, suspend every hot key
// while the user records a new combination, and forward presses to onAction.
// There are no built-in bindings.
//
// Storage: "keyboardShortcuts.v1", data holding a JSON object from action
// name to {"keyCode", "modifiers"}; only bound actions appear. A blob that
// does not decode as a whole (an entry without "modifiers", a negative
// number) gives no bindings and is left as it is; entries that name no
// action are dropped by writing the bindings back at once.
//
// Main thread only. shutdown() unregisters every action and drops onAction,
// leaving the store as it is; destroying the settings destroys the
// registrar, which releases its own hot keys.

#include <app/keyboard/KeyboardShortcut.h>
#include <core/library/Vocabulary.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace ferrotune {

class PreferencesStore;

// What drives the system's hot keys for the settings.
class ShortcutRegistering {
public:
    virtual ~ShortcutRegistering() = default;
    // Registers the combination for the action, replacing the action's
    // previous one. Throws an error whose description is shown to the user;
    // the previous combination then stays.
    virtual void registerShortcut(const KeyboardShortcut& shortcut, ShortcutAction action) = 0;
    // Unregisters the action's combination; never fails, nothing happens
    // when it has none.
    virtual void unregisterShortcut(ShortcutAction action) = 0;

    // Called once per physical press of a registered hot key; set by the
    // application to forward to ShortcutSettings::trigger.
    std::function<void(ShortcutAction)> onAction;
};

class ShortcutSettings {
public:
    static constexpr const char* storageKey = "keyboardShortcuts.v1";

    // A text when the combination collides with something outside the
    // program (an editing command, a desktop shortcut).
    using ConflictCheck = std::function<std::optional<QString>(const KeyboardShortcut&)>;

    // Loads the stored bindings and registers them.
    ShortcutSettings(std::shared_ptr<PreferencesStore> defaults, std::unique_ptr<ShortcutRegistering> registrar,
                     ProductLexicon vocabulary, ConflictCheck externalConflict);
    ~ShortcutSettings();
    ShortcutSettings(const ShortcutSettings&) = delete;
    ShortcutSettings& operator=(const ShortcutSettings&) = delete;

    const std::map<ShortcutAction, KeyboardShortcut>& bindings() const { return bindings_; }
    bool isRecording() const { return recording_; }
    ProductLexicon vocabulary() const { return vocabulary_; }
    // The wording used for titles inside texts.
    void setVocabulary(ProductLexicon vocabulary) { vocabulary_ = vocabulary; }

    // The text of every recorded failure, by action.
    std::map<ShortcutAction, QString> errors() const;

    // Binds, rebinds or (with none) unbinds. Answers none on success or the
    // text to show; a refused combination changes nothing. A change the store
    // cannot keep is refused too (texts::keyboard::shortcutNotSaved): the old
    // binding stays, in memory, in the store and registered as it was.
    std::optional<QString> assign(std::optional<KeyboardShortcut> shortcut, ShortcutAction action);
    // A press of the action's hot key: forwarded to onAction unless
    // recording, unbound or failed.
    void trigger(ShortcutAction action);
    // Suspends every hot key so the combination the user presses reaches the
    // recorder; endRecording() registers every binding again.
    void beginRecording();
    void endRecording();
    void shutdown();
    // Checks every binding again and registers those that pass (the outside
    // conflicts may have changed); nothing while recording.
    void revalidate();

    std::function<void(ShortcutAction)> onAction;
    // Told as a recording begins, before any key of it.
    std::function<void()> onRecordingBegins;

private:
    struct Duplicate {
        ShortcutAction other;
    };
    struct Message {
        QString text;
    };
    struct Invalid {};
    using Failure = std::variant<Duplicate, Message, Invalid>;

    std::optional<Failure> validation(const KeyboardShortcut& shortcut, ShortcutAction action) const;
    QString text(const Failure& failure) const;
    void load();
    void restoreRegistrations();
    // After a refused save: the old combination takes the action's hot key
    // back when it held it, else the action holds none.
    void restoreRegistration(ShortcutAction action, bool registered);
    static QByteArray encodeBindings(const std::map<ShortcutAction, KeyboardShortcut>& bindings);
    // False when the store could not keep the bindings; waits for the write.
    bool save(const std::map<ShortcutAction, KeyboardShortcut>& bindings);
    void checkThread() const;

    std::map<ShortcutAction, KeyboardShortcut> bindings_;
    ProductLexicon vocabulary_;
    std::map<ShortcutAction, Failure> failures_;
    bool recording_ = false;
    std::shared_ptr<PreferencesStore> defaults_;
    std::unique_ptr<ShortcutRegistering> registrar_;
    ConflictCheck externalConflict_;
};

} // namespace ferrotune
