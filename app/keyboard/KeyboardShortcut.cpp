/*
 * Translates between the stored key codes that shortcuts consist of, X11 scan codes and Qt keys.
 * Events come in through shortcutKeyCode and shortcutModifiers, and makeKeyEvent goes the opposite
 * way. Display names try a fixed name, then the chosen keyboard layout, then a US table. That
 * layout is one process-wide static, changed without a lock, so naming keys and setting the layout
 * belong on one thread. The rest maps actions to raw words, hot-key identifiers and titles.
 */
#include <app/keyboard/KeyboardShortcut.h>

#include <app/texts/KeyboardTexts.h>
#include <platform/hotkeys/KeyboardLayout.h>

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>

#include <algorithm>
#include <tuple>

namespace ferrotune {
namespace {

namespace kt = texts::keyboard;

// Names of keys whose name is not the character they type.
QString fixedKeyName(std::uint32_t keyCode)
{
    for (const kt::NamedKey& key : kt::namedKeys) {
        if (key.keyCode == keyCode) {
            return QString::fromLatin1(key.name);
        }
    }
    // functionKeys is in order from F1, so index 0 gives the name of F1. An empty result sends
    // displayName on to the typed character.
    for (std::size_t i = 0; i < keys::functionKeys.size(); ++i) {
        if (keys::functionKeys[i] == keyCode) {
            return kt::functionKey(int(i) + 1);
        }
    }
    return {};
}

// An empty lookup is a valid choice meaning US names, so chosen is needed to tell it from "not
// decided yet".
struct NameLayout {
    bool chosen = false;
    KeyTextLookup lookup;
};

NameLayout& nameLayout()
{
    static NameLayout layout;
    return layout;
}

// The characters of the typing keys on a US layout, by stored key code.
const QHash<std::uint32_t, QString>& typedKeyNames()
{
    // Some characters stand at two codes, such as "1" at 18 and 83, so the table cannot simply be
    // reversed; qtKeyCodes picks the lower one.
    static const QHash<std::uint32_t, QString> names{
        {0, "a"}, {1, "s"}, {2, "d"}, {3, "f"}, {4, "h"}, {5, "g"}, {6, "z"}, {7, "x"}, {8, "c"}, {9, "v"},
        {10, "<"}, {11, "b"}, {12, "q"}, {13, "w"}, {14, "e"}, {15, "r"}, {16, "y"}, {17, "t"}, {18, "1"},
        {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="}, {25, "9"}, {26, "7"}, {27, "-"},
        {28, "8"}, {29, "0"}, {30, "]"}, {31, "o"}, {32, "u"}, {33, "["}, {34, "i"}, {35, "p"}, {37, "l"},
        {38, "j"}, {39, "'"}, {40, "k"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {45, "n"}, {46, "m"},
        {47, "."}, {50, "`"}, {65, "."}, {67, "*"}, {69, "+"}, {75, "/"}, {78, "-"}, {81, "="}, {82, "0"},
        {83, "1"}, {84, "2"}, {85, "3"}, {86, "4"}, {87, "5"}, {88, "6"}, {89, "7"}, {91, "8"}, {92, "9"},
    };
    return names;
}

// Stored key codes of Qt keys, for events without a scan code.
const QHash<int, std::uint32_t>& qtKeyCodes()
{
    static const QHash<int, std::uint32_t> codes = [] {
        // Qt reports Shift+Tab as Key_Backtab, so both keys share 48. Return and Enter stay apart
        // as 36 and 76.
        QHash<int, std::uint32_t> table{
            {Qt::Key_Return, 36}, {Qt::Key_Enter, 76}, {Qt::Key_Tab, 48}, {Qt::Key_Backtab, 48},
            {Qt::Key_Space, 49}, {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53}, {Qt::Key_Delete, 117},
            {Qt::Key_Left, 123}, {Qt::Key_Right, 124}, {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
            {Qt::Key_Home, 115}, {Qt::Key_End, 119}, {Qt::Key_PageUp, 116}, {Qt::Key_PageDown, 121},
            {Qt::Key_Control, 55}, {Qt::Key_Meta, 59}, {Qt::Key_Alt, 58}, {Qt::Key_Shift, 56},
            {Qt::Key_CapsLock, 57}, {Qt::Key_BracketLeft, 33}, {Qt::Key_BracketRight, 30},
            {Qt::Key_Minus, 27}, {Qt::Key_Equal, 24}, {Qt::Key_Comma, 43}, {Qt::Key_Period, 47},
            {Qt::Key_Slash, 44}, {Qt::Key_Semicolon, 41}, {Qt::Key_Apostrophe, 39}, {Qt::Key_Backslash, 42},
            {Qt::Key_QuoteLeft, 50},
        };
        for (std::size_t i = 0; i < keys::functionKeys.size(); ++i) {
            table.insert(Qt::Key_F1 + int(i), keys::functionKeys[i]);
        }
        for (auto it = typedKeyNames().constBegin(); it != typedKeyNames().constEnd(); ++it) {
            const QChar c = it.value().at(0);
            // Letter and digit values of Qt::Key equal their uppercase character codes, so "a" at
            // code 0 becomes Key_A with value 0. The limit of 65 leaves out the second set of
            // digits: without it, 18 and 83 would compete for Key_1 and the hash order would
            // decide.
            if (it.key() < 65 && (c.isLetter() || c.isDigit())) {
                table.insert(c.toUpper().unicode(), it.key());
            }
        }
        return table;
    }();
    return codes;
}

} // namespace

QString toRaw(ShortcutAction action)
{
    // shortcutActionFromRaw finds an action by comparing these words, so each must stay distinct.
    switch (action) {
    case ShortcutAction::playPause: return QStringLiteral("playPause");
    case ShortcutAction::previousTrack: return QStringLiteral("previousTrack");
    case ShortcutAction::nextTrack: return QStringLiteral("nextTrack");
    case ShortcutAction::favorite: return QStringLiteral("favorite");
    case ShortcutAction::listeningScope: return QStringLiteral("listeningScope");
    }
    return {};
}

std::optional<ShortcutAction> shortcutActionFromRaw(const QString& raw)
{
    for (const ShortcutAction action : allShortcutActions) {
        if (toRaw(action) == raw) {
            return action;
        }
    }
    return std::nullopt;
}

int hotKeyIdentifier(ShortcutAction action)
{
    // Identifiers start at 1. The way back indexes allShortcutActions with identifier - 1, so that
    // list must keep the order of the enum values.
    return static_cast<int>(action) + 1;
}

std::optional<ShortcutAction> shortcutActionOfIdentifier(int identifier)
{
    if (identifier < 1 || identifier > static_cast<int>(allShortcutActions.size())) {
        return std::nullopt;
    }
    return allShortcutActions[static_cast<std::size_t>(identifier - 1)];
}

QString title(ShortcutAction action, VocabularyStyle style)
{
    // Titles are matched to actions by position. The assertion catches a differing count but not a
    // differing order, so reorder both lists together.
    static_assert(std::tuple_size_v<decltype(kt::hotKeyTitles())> == allShortcutActions.size());
    const auto titles = kt::hotKeyTitles();
    const auto place = std::find(allShortcutActions.begin(), allShortcutActions.end(), action);
    if (place == allShortcutActions.end()) {
        return {};
    }
    const kt::HotKeyTitle& entry = titles[std::size_t(place - allShortcutActions.begin())];
    return style == VocabularyStyle::restaurant ? entry.restaurant : entry.standard;
}

bool KeyboardShortcut::isValid() const
{
    // Shift alone is not enough: Shift+A is rejected, Ctrl+Shift+A accepted. A modifier key cannot
    // be the main key.
    constexpr std::uint32_t needed = command | option | control;
    return keyCode <= 127 && !keys::isModifierKey(keyCode) && (modifiers & ~allowedModifiers) == 0
        && (modifiers & needed) != 0;
}

QString keyLabel(const QString& typed)
{
    QString label = typed;
    for (QChar& c : label) {
        // Converts one code unit at a time, so the label keeps its length: "ß" stays as it is,
        // where QString::toUpper would give "SS". Half of a surrogate pair has no case of its own.
        if (!c.isSurrogate()) {
            c = c.toUpper();
        }
    }
    return label;
}

QString KeyboardShortcut::displayName() const
{
    return displayName(displayNameLayout());
}

QString KeyboardShortcut::displayName(const KeyTextLookup& layout) const
{
    QStringList parts;
    // The order is fixed by these lines, whatever order the keys were pressed in.
    if (modifiers & command) parts << kt::ctrlModifier();
    if (modifiers & option) parts << kt::altModifier();
    if (modifiers & shift) parts << kt::shiftModifier();
    if (modifiers & control) parts << kt::superModifier();
    if (const QString fixed = fixedKeyName(keyCode); !fixed.isEmpty()) {
        // A missing layout, no answer and an empty text all fall through to the US table. Without
        // a layout, code 6 finds "z" there and is shown as Z. A code found nowhere still gets a
        // name that contains its number.
        parts << fixed;
    } else if (const std::optional<QString> typed = layout ? layout(keyCode) : std::nullopt;
               typed && !typed->isEmpty()) {
        parts << keyLabel(*typed);
    } else if (const auto us = typedKeyNames().constFind(keyCode); us != typedKeyNames().constEnd()) {
        parts << keyLabel(*us);
    } else {
        parts << kt::unnamedKey(keyCode);
    }
    return parts.join(kt::keyJoiner());
}

const KeyTextLookup& displayNameLayout()
{
    NameLayout& layout = nameLayout();
    // Chosen once the application object says which window system runs.
    if (!layout.chosen && qGuiApp) {
        // Reached only with an application object, so an earlier call returns an empty lookup
        // without settling the choice. On platforms other than xcb the lookup stays empty for good
        // and US names are used.
        layout.chosen = true;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            // Shared ownership keeps this KeyboardLayout alive as long as a copy of the lookup
            // exists.
            auto session = std::make_shared<KeyboardLayout>();
            layout.lookup = [session](std::uint32_t keyCode) { return session->keyText(keyCode); };
        }
    }
    return layout.lookup;
}

void setDisplayNameLayout(KeyTextLookup lookup)
{
    // Marks the choice as made, so the platform's layout no longer replaces it. Passing an empty
    // lookup therefore fixes the names to the US table.
    nameLayout() = NameLayout{true, std::move(lookup)};
}

bool isModifierKeyEvent(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        break;
    }
    // Catches a key that Qt reports under another name but whose code is that of a modifier.
    const std::optional<std::uint32_t> code = shortcutKeyCode(event);
    return code && keys::isModifierKey(*code);
}

std::uint32_t shortcutModifiers(Qt::KeyboardModifiers modifiers)
{
    std::uint32_t mask = 0;
    // The mask names differ from the key names: command stands for Ctrl, option for Alt and
    // control for Meta. makeKeyEvent reverses the same pairs, so change both together. Other Qt
    // flags, such as the keypad one, are dropped.
    if (modifiers & Qt::ControlModifier) mask |= keys::command;
    if (modifiers & Qt::ShiftModifier) mask |= keys::shift;
    if (modifiers & Qt::AltModifier) mask |= keys::option;
    if (modifiers & Qt::MetaModifier) mask |= keys::control;
    return mask;
}

std::optional<std::uint32_t> shortcutKeyCode(const QKeyEvent& event)
{
    // The scan code names the physical key and so does not vary with the layout, while event.key()
    // does. Events without a usable scan code, or with one that has no stored code, go on to the
    // Qt table.
    if (event.nativeScanCode() > 8) {
        if (const auto code = keys::keyCodeOfX11(event.nativeScanCode())) {
            return code;
        }
    }
    const auto code = qtKeyCodes().constFind(event.key());
    if (code == qtKeyCodes().constEnd()) {
        return std::nullopt;
    }
    return *code;
}

std::optional<KeyboardShortcut> keyboardShortcut(const QKeyEvent& event)
{
    const std::optional<std::uint32_t> code = shortcutKeyCode(event);
    if (!code) {
        return std::nullopt;
    }
    // Not checked for validity: the result may be a lone modifier key or lack modifiers, which
    // isValid() rejects.
    return KeyboardShortcut{*code, shortcutModifiers(event.modifiers())};
}

std::unique_ptr<QKeyEvent> makeKeyEvent(KeyboardShortcut shortcut, bool autoRepeat)
{
    Qt::KeyboardModifiers modifiers;
    if (shortcut.modifiers & keys::command) modifiers |= Qt::ControlModifier;
    if (shortcut.modifiers & keys::shift) modifiers |= Qt::ShiftModifier;
    if (shortcut.modifiers & keys::option) modifiers |= Qt::AltModifier;
    if (shortcut.modifiers & keys::control) modifiers |= Qt::MetaModifier;
    int key = Qt::Key_unknown;
    for (auto it = qtKeyCodes().constBegin(); it != qtKeyCodes().constEnd(); ++it) {
        // Code 48 belongs to both Tab and Backtab, and hash order is not fixed; skipping Backtab
        // makes the result Tab each time. A code missing from the table, such as 83, keeps
        // Key_unknown.
        if (it.value() == shortcut.keyCode && it.key() != Qt::Key_Backtab) {
            key = it.key();
            break;
        }
    }
    // With 0, shortcutKeyCode ignores the scan code and uses the Qt key. With a real code, even a
    // Key_unknown event can be read back.
    const std::uint32_t scanCode = keys::x11KeyCode(shortcut.keyCode).value_or(0);
    return std::make_unique<QKeyEvent>(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, QString(), autoRepeat);
}

} // namespace ferrotune
