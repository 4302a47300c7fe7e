/*
 * Keeps the hot key bindings in step in three places: bindings_ in memory, a JSON blob in the
 * store and the registrar's live hot keys. Construction loads the blob and registers what passes
 * validation; assign() takes one change through validation, registrar and store before memory
 * follows. A binding that cannot be registered stays in bindings_ with its reason in failures_, so
 * a binding is live only when it has no failure and no recording is on. Recording drops all the
 * hot keys, and its end rebuilds them and failures_ from bindings_.
 */
#include <app/keyboard/ShortcutSettings.h>

#include <app/keyboard/Logging.h>
#include <app/texts/KeyboardTexts.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/json/Json.h>
#include <runtime/support/Precondition.h>

#include <QCoreApplication>
#include <QThread>

#include <limits>

namespace ferrotune {
namespace {

std::optional<std::uint32_t> unsignedField(const Json& object, const char* key)
{
    const auto field = object.find(key);
    if (field == object.end() || !field->is_number_unsigned()) {
        return std::nullopt;
    }
    const auto value = field->get<std::uint64_t>();
    // Checked before narrowing: 4294967296 would otherwise be cut to 0 and pass as a valid field.
    // Negative numbers, fractions and strings were turned away above.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The stored object, or none when any part of it does not decode.
std::optional<std::map<QString, KeyboardShortcut>> decodeBindings(const QByteArray& data)
{
    Json json;
    try {
        json = parseJson(data);
    } catch (const std::exception&) {
        // Turned into none, so that a damaged blob does not throw out of the constructor.
        return std::nullopt;
    }
    if (!json.is_object()) {
        return std::nullopt;
    }
    std::map<QString, KeyboardShortcut> decoded;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_object()) {
            return std::nullopt;
        }
        const auto keyCode = unsignedField(value, "keyCode");
        const auto modifiers = unsignedField(value, "modifiers");
        // One bad entry rejects the whole blob, so a caller never sees half of the stored
        // bindings. Further fields in an entry are ignored.
        if (!keyCode || !modifiers) {
            return std::nullopt;
        }
        decoded[QString::fromStdString(key)] = KeyboardShortcut{*keyCode, *modifiers};
    }
    return decoded;
}

} // namespace

ShortcutSettings::ShortcutSettings(std::shared_ptr<PreferencesStore> defaults,
                                   std::unique_ptr<ShortcutRegistering> registrar, ProductLexicon vocabulary,
                                   ConflictCheck externalConflict)
    : vocabulary_(vocabulary),
      defaults_(std::move(defaults)),
      registrar_(std::move(registrar)),
      externalConflict_(std::move(externalConflict))
{
    // Tests the members, because the parameters have been moved from by now.
    precondition(defaults_ && registrar_, "ShortcutSettings needs a store and a registrar");
    // Loading comes first, as the registration step works from bindings_ alone.
    load();
    restoreRegistrations();
}

ShortcutSettings::~ShortcutSettings()
{
    // The registrar is destroyed after this body; a press it still forwards then starts nothing.
    onAction = nullptr;
}

void ShortcutSettings::checkThread() const
{
    // Without an application object there is no main thread to compare with, and the check passes.
    precondition(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
                 "ShortcutSettings used off the main thread");
}

void ShortcutSettings::load()
{
    const std::optional<QByteArray> data = defaults_->data(QString::fromLatin1(storageKey));
    if (!data) {
        return;
    }
    const auto decoded = decodeBindings(*data);
    if (!decoded) {
        qCInfo(lcAppKeyboard) << "stored global shortcuts do not decode; none are bound";
        return;
    }
    // Going by the known actions keeps unknown names out of bindings_. The combinations are not
    // judged here; restoreRegistrations() validates them.
    for (const ShortcutAction action : allShortcutActions) {
        const auto found = decoded->find(toRaw(action));
        if (found != decoded->end()) {
            bindings_[action] = found->second;
        }
    }
    for (const auto& [name, shortcut] : *decoded) {
        if (!shortcutActionFromRaw(name)) {
            // Written behind: nothing waits on it, nothing is refused.
            defaults_->setData(QString::fromLatin1(storageKey), encodeBindings(bindings_));
            // One unknown name is enough: the write replaces the whole blob with the known
            // bindings, which drops the other unknown names too.
            break;
        }
    }
}

std::optional<ShortcutSettings::Failure> ShortcutSettings::validation(const KeyboardShortcut& shortcut,
                                                                      ShortcutAction action) const
{
    if (!shortcut.isValid()) {
        return Invalid{};
    }
    for (const ShortcutAction other : allShortcutActions) {
        // The action's own binding is skipped, so recording the same combination again is
        // accepted.
        if (other == action) {
            continue;
        }
        const auto bound = bindings_.find(other);
        // Compares with every bound action, failed ones included. If two stored actions share a
        // combination, each is a duplicate of the other and neither is registered.
        if (bound != bindings_.end() && bound->second == shortcut) {
            return Duplicate{other};
        }
    }
    // Asked last, and only when a check was given, so a collision among the program's own actions
    // is reported before one outside it.
    if (externalConflict_) {
        if (std::optional<QString> conflict = externalConflict_(shortcut)) {
            return Message{std::move(*conflict)};
        }
    }
    return std::nullopt;
}

// A duplicate is kept as the other action, not as text, so its wording follows a later
// setVocabulary(). Message texts stay as they were when the failure was recorded.
QString ShortcutSettings::text(const Failure& failure) const
{
    if (const auto* duplicate = std::get_if<Duplicate>(&failure)) {
        return texts::keyboard::duplicateShortcut(title(duplicate->other, vocabulary_.style));
    }
    if (const auto* message = std::get_if<Message>(&failure)) {
        return message->text;
    }
    return texts::keyboard::invalidShortcut();
}

std::map<ShortcutAction, QString> ShortcutSettings::errors() const
{
    std::map<ShortcutAction, QString> texts;
    for (const auto& [action, failure] : failures_) {
        texts[action] = text(failure);
    }
    return texts;
}

void ShortcutSettings::restoreRegistrations()
{
    // Failures are rebuilt from nothing, so one whose cause has gone disappears here.
    failures_.clear();
    for (const ShortcutAction action : allShortcutActions) {
        const auto bound = bindings_.find(action);
        if (bound == bindings_.end()) {
            continue;
        }
        if (std::optional<Failure> failure = validation(bound->second, action)) {
            // On revalidate() the action may still hold a hot key from an earlier pass, so it is
            // released. The binding itself stays and can pass next time.
            registrar_->unregisterShortcut(action);
            failures_[action] = std::move(*failure);
            continue;
        }
        try {
            registrar_->registerShortcut(bound->second, action);
        } catch (...) {
            const QString description = errorDescription(std::current_exception());
            qCInfo(lcAppKeyboard) << "a stored global shortcut could not be registered:" << toRaw(action);
            // The failure is noted and the loop goes on; one refused hot key does not keep the
            // others from registering.
            failures_[action] = Message{description};
        }
    }
}

std::optional<QString> ShortcutSettings::assign(std::optional<KeyboardShortcut> shortcut, ShortcutAction action)
{
    checkThread();
    // Changes go into a copy, so each early return below leaves bindings_ as it was.
    std::map<ShortcutAction, KeyboardShortcut> next = bindings_;
    if (!shortcut) {
        // Stored first: a binding that cannot be dropped from the store keeps
        // its hot key.
        next.erase(action);
        if (!save(next)) {
            qCWarning(lcAppKeyboard) << "a global shortcut could not be unbound in the store:" << toRaw(action);
            return texts::keyboard::shortcutNotSaved();
        }
        registrar_->unregisterShortcut(action);
    } else {
        if (const std::optional<Failure> failure = validation(*shortcut, action)) {
            return text(*failure);
        }
        // The old combination holds its hot key unless recording suspended it
        // or it failed.
        const bool oldRegistered = bindings_.count(action) && !recording_ && !failures_.count(action);
        try {
            // Registered before it is stored, so a combination the system refuses never reaches
            // the store. On a throw the registrar keeps the action's previous hot key.
            registrar_->registerShortcut(*shortcut, action);
        } catch (...) {
            return errorDescription(std::current_exception());
        }
        next[action] = *shortcut;
        if (!save(next)) {
            qCWarning(lcAppKeyboard) << "a global shortcut could not be stored; the old one stays:" << toRaw(action);
            // bindings_ still holds the old combination here. During a recording oldRegistered is
            // false, so the new hot key is only released, and the old one returns with
            // endRecording().
            restoreRegistration(action, oldRegistered);
            return texts::keyboard::shortcutNotSaved();
        }
    }
    // Reached only after the registrar and the store have taken the change. Only this action's
    // failure is dropped; the others are judged again when restoreRegistrations() next runs.
    bindings_ = std::move(next);
    failures_.erase(action);
    return std::nullopt;
}

void ShortcutSettings::restoreRegistration(ShortcutAction action, bool registered)
{
    if (registered) {
        try {
            registrar_->registerShortcut(bindings_.at(action), action);
            return;
        } catch (...) {
            // Taken by someone else in the meantime: marked like a stored
            // binding that fails to register.
            qCInfo(lcAppKeyboard) << "a global shortcut could not be registered again:" << toRaw(action);
            failures_[action] = Message{errorDescription(std::current_exception())};
        }
    }
    // Also reached when registering the old combination threw: the registrar then still holds the
    // new one, which was not saved and must go.
    registrar_->unregisterShortcut(action);
}

void ShortcutSettings::trigger(ShortcutAction action)
{
    checkThread();
    // Guards against a press that was already on its way when its hot key was suspended or
    // removed.
    if (recording_ || !bindings_.count(action) || failures_.count(action)) {
        return;
    }
    if (onAction) {
        onAction(action);
    }
}

void ShortcutSettings::beginRecording()
{
    checkThread();
    if (recording_) {
        return;
    }
    // Set before the hot keys are released, so trigger() already ignores presses. The early return
    // above keeps onRecordingBegins to one call per recording.
    recording_ = true;
    for (const ShortcutAction action : allShortcutActions) {
        registrar_->unregisterShortcut(action);
    }
    if (onRecordingBegins) {
        onRecordingBegins();
    }
}

void ShortcutSettings::revalidate()
{
    checkThread();
    // Registering now would take the combinations away from the recorder; endRecording() runs the
    // same validation anyway.
    if (!recording_) {
        restoreRegistrations();
    }
}

void ShortcutSettings::endRecording()
{
    checkThread();
    if (!recording_) {
        return;
    }
    recording_ = false;
    restoreRegistrations();
}

void ShortcutSettings::shutdown()
{
    checkThread();
    // bindings_ and failures_ are kept, so the bindings can still be read afterwards, while
    // trigger() finds no onAction to call.
    for (const ShortcutAction action : allShortcutActions) {
        registrar_->unregisterShortcut(action);
    }
    onAction = nullptr;
}

QByteArray ShortcutSettings::encodeBindings(const std::map<ShortcutAction, KeyboardShortcut>& bindings)
{
    // Starts as an object so that no bindings give {} rather than null, which decodeBindings()
    // would reject. A key code 4 with modifiers 8 is written under its action's name as
    // {"keyCode":4,"modifiers":8}.
    Json object = Json::object();
    for (const auto& [action, shortcut] : bindings) {
        object[toRaw(action).toStdString()] = Json{{"keyCode", shortcut.keyCode}, {"modifiers", shortcut.modifiers}};
    }
    return serializeJson(object);
}

bool ShortcutSettings::save(const std::map<ShortcutAction, KeyboardShortcut>& bindings)
{
    // A binding the user just chose waits for its write, so that a refusal
    // shows at once: a menu action, off the session's road.
    return defaults_->commitAndWait({{QString::fromLatin1(storageKey), encodeBindings(bindings)}});
}

} // namespace ferrotune
