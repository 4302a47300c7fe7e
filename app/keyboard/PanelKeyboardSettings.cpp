/*
 * Holds a key code and a modifier mask for each panel action, finds the action for a key press,
 * and keeps both tables in the preferences store. The constructor fills the tables with the
 * built-in values, then load() lays a stored configuration over them if the combined result passes
 * every check. Changes made by assign() and reset() are built as full new tables and handed to
 * change(), which stores them before replacing the ones in memory. Lookups can therefore rely on
 * no two actions sharing both key and mask.
 */
#include <app/keyboard/PanelKeyboardSettings.h>

#include <app/keyboard/Logging.h>
#include <app/texts/KeyboardTexts.h>
#include <platform/hotkeys/KeyCodeTable.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/json/Json.h>
#include <runtime/support/Precondition.h>

#include <QCoreApplication>
#include <QThread>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace ferrotune {
namespace {

namespace kt = texts::keyboard;

// The title is a function rather than a text, so it is called anew for each request instead of
// being fixed when the table is built.
struct ActionFacts {
    const char* raw;
    QString (*title)();
    std::uint32_t key;
    std::uint32_t modifiers;
};

// Rows are found by the enumerator's position, so the table must keep the order of
// PanelKeyboardAction and an added action needs its row in the same place.
const ActionFacts& facts(PanelKeyboardAction action)
{
    static const std::array<ActionFacts, 12> table{{
        {"left", kt::panelLeft, 123, 0},
        {"right", kt::panelRight, 124, 0},
        {"up", kt::panelUp, 126, 0},
        {"down", kt::panelDown, 125, 0},
        {"lock", kt::panelLock, 49, 0},
        {"exclude", kt::panelExclude, 7, 0},
        {"favorite", kt::panelFavorite, 3, 0},
        {"scope", kt::panelScope, 1, 0},
        {"playPause", kt::panelPlayPause, 35, 0},
        {"previous", kt::panelPrevious, 33, 0},
        {"next", kt::panelNext, 30, 0},
        {"pin", kt::panelPin, 17, keys::command | keys::shift},
    }};
    return table[static_cast<std::size_t>(action)];
}

// A stored mask as an unsigned 32-bit value; a value that is no whole
// number in range becomes a mask no check accepts.
std::uint32_t storedMask(const QVariant& value)
{
    // All 32 bits set includes bits outside keys::allModifiers, so load() rejects the
    // configuration instead of taking a damaged mask for a usable one.
    constexpr std::uint32_t unusable = std::numeric_limits<std::uint32_t>::max();
    if (value.typeId() == QMetaType::Bool || !value.canConvert<double>()) {
        return 0;
    }
    if (value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        // The range is checked before the cast, because converting an out-of-range double to an
        // integer is undefined. 768.0 becomes 768; 768.5 and -1.0 become unusable.
        if (!std::isfinite(number) || number < 0 || number > unusable || std::trunc(number) != number) {
            return unusable;
        }
        return static_cast<std::uint32_t>(number);
    }
    const qint64 integer = value.toLongLong();
    return integer < 0 || integer > qint64(unusable) ? unusable : static_cast<std::uint32_t>(integer);
}

// Passes when no application object exists, since there is no main thread to compare with then.
void checkThread()
{
    precondition(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
                 "PanelKeyboardSettings used off the main thread");
}

// Tests the stored type itself, because a bool or a numeric string would also convert to a number.
// load() gives such values the mask 0.
bool isNumber(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong
        || type == QMetaType::ULongLong || type == QMetaType::Double;
}

} // namespace

QString toRaw(PanelKeyboardAction action)
{
    return QString::fromLatin1(facts(action).raw);
}

// The match is exact and case-sensitive: "left" is found, "Left" is not.
std::optional<PanelKeyboardAction> panelKeyboardActionFromRaw(const QString& raw)
{
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        if (toRaw(action) == raw) {
            return action;
        }
    }
    return std::nullopt;
}

QString title(PanelKeyboardAction action)
{
    return facts(action).title();
}

std::uint32_t defaultKey(PanelKeyboardAction action)
{
    return facts(action).key;
}

std::uint32_t defaultModifiers(PanelKeyboardAction action)
{
    return facts(action).modifiers;
}

bool allowsRepeat(PanelKeyboardAction action)
{
    return action == PanelKeyboardAction::up || action == PanelKeyboardAction::down;
}

PanelKeyboardSettings::PanelKeyboardSettings(std::shared_ptr<PreferencesStore> defaults)
    : defaults_(std::move(defaults))
{
    precondition(defaults_ != nullptr, "PanelKeyboardSettings needs a store");
    // The tables must be complete before load(), which copies them and replaces only the actions
    // it finds stored.
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        keys_[action] = defaultKey(action);
        modifiers_[action] = defaultModifiers(action);
    }
    load();
}

// Judges the key code alone; callers check the mask separately.
bool PanelKeyboardSettings::isValid(std::uint32_t keyCode)
{
    if (keyCode > 127 || keys::isModifierKey(keyCode)) {
        return false;
    }
    switch (keyCode) {
    case keys::returnKey:
    case keys::tabKey:
    case keys::deleteKey:
    case keys::escapeKey:
    case keys::keypadEnterKey:
    case keys::forwardDeleteKey:
        return false;
    default:
        return true;
    }
}

void PanelKeyboardSettings::load()
{
    const std::optional<QByteArray> data = defaults_->data(QString::fromLatin1(storageKey));
    if (!data) {
        return;
    }
    std::map<QString, std::uint32_t> stored;
    try {
        const Json json = parseJson(*data);
        if (!json.is_object()) {
            return;
        }
        for (const auto& [name, value] : json.items()) {
            // The value is compared at 64 bits before it is narrowed: 4294967419 would otherwise
            // wrap to 123, a valid key. One bad value rejects the whole object, even under a name
            // that belongs to no action.
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
                qCInfo(lcAppKeyboard) << "stored panel keys do not decode; the built-in keys stay";
                return;
            }
            stored[QString::fromStdString(name)] = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        }
    } catch (const std::exception&) {
        qCInfo(lcAppKeyboard) << "stored panel keys are not JSON; the built-in keys stay";
        return;
    }
    const QVariantMap masks = defaults_->dictionary(QString::fromLatin1(modifiersStorageKey)).value_or(QVariantMap{});

    // Works on copies, so a failed check further down leaves the built-in tables untouched.
    auto keys = keys_;
    auto modifiers = modifiers_;
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        const auto found = stored.find(toRaw(action));
        if (found == stored.end()) {
            continue;
        }
        keys[action] = found->second;
        const QVariant mask = masks.value(toRaw(action));
        // A stored key without a numeric mask gets 0, not the built-in mask: pin stored as 17
        // alone becomes the plain key 17.
        modifiers[action] = isNumber(mask) ? storedMask(mask) : 0;
    }
    // Runs after the merge, so stored keys are also compared with built-in ones that stayed. If
    // only left is stored, as 124 with no mask, it collides with right and everything stored is
    // dropped.
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        if (!isValid(keys[action]) || (modifiers[action] & ~keys::allModifiers) != 0
            || !seen.insert({keys[action], modifiers[action]}).second) {
            qCInfo(lcAppKeyboard) << "stored panel keys are invalid or collide; the built-in keys stay";
            return;
        }
    }
    keys_ = std::move(keys);
    modifiers_ = std::move(modifiers);
}

// The mask must match exactly: with the built-in keys, 17 with mask 0 does not find pin.
std::optional<PanelKeyboardAction> PanelKeyboardSettings::action(std::uint32_t key, std::uint32_t modifiers) const
{
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        if (keys_.at(action) == key && modifiers_.at(action) == modifiers) {
            return action;
        }
    }
    return std::nullopt;
}

std::optional<PanelKeyboardAction> PanelKeyboardSettings::actionUnmodified(std::uint32_t key, bool modified) const
{
    if (modified) {
        return std::nullopt;
    }
    return action(key, 0);
}

std::optional<QString> PanelKeyboardSettings::assign(std::uint32_t key, PanelKeyboardAction action,
                                                     std::uint32_t modifiers)
{
    checkThread();
    if (!isValid(key) || (modifiers & ~keys::allModifiers) != 0) {
        return kt::reservedPanelKey();
    }
    for (const PanelKeyboardAction other : allPanelKeyboardActions) {
        // The action itself is skipped, so giving it the combination it already has is accepted
        // and written again.
        if (other != action && keys_.at(other) == key && modifiers_.at(other) == modifiers) {
            return kt::panelKeyInUse(title(other));
        }
    }
    Table keys = keys_;
    Table masks = modifiers_;
    keys[action] = key;
    masks[action] = modifiers;
    return change(std::move(keys), std::move(masks));
}

std::optional<QString> PanelKeyboardSettings::reset()
{
    checkThread();
    // Needs no collision check, since the built-in combinations all differ.
    Table keys;
    Table masks;
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        keys[action] = defaultKey(action);
        masks[action] = defaultModifiers(action);
    }
    return change(std::move(keys), std::move(masks));
}

// Both tables must hold every action, as at() throws for a missing one. Callers have already
// checked the thread and the values.
std::optional<QString> PanelKeyboardSettings::change(Table keys, Table modifiers)
{
    QVariantMap masks;
    Json codes = Json::object();
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        // Stored as a signed 64-bit integer, one of the types isNumber() accepts when the mask is
        // read back.
        masks.insert(toRaw(action), QVariant(qint64(modifiers.at(action))));
        codes[toRaw(action).toStdString()] = keys.at(action);
    }
    // One write: a refused one leaves neither table half stored. A menu
    // action, off the session's road: it waits for the write, so that a
    // refusal shows at once.
    if (!defaults_->commitAndWait({{QString::fromLatin1(modifiersStorageKey), masks},
                                   {QString::fromLatin1(storageKey), serializeJson(codes)}})) {
        qCWarning(lcAppKeyboard) << "the panel keys could not be stored; the old ones stay";
        return kt::shortcutNotSaved();
    }
    // Reached only after the store has accepted the write, so memory never runs ahead of it.
    keys_ = std::move(keys);
    modifiers_ = std::move(modifiers);
    return std::nullopt;
}

} // namespace ferrotune
