#include <platform/hotkeys/KeyboardLayout.h>

#include <platform/hotkeys/KeyCodeTable.h>
#include <platform/hotkeys/Logging.h>
#include <platform/x11/X11Display.h>

// The XKB header names a field "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <utility>
#include <vector>

namespace ferrotune {
namespace {

// The map parts a keymap is read from: a change of any of them asks for a
// new read.
constexpr std::uint16_t keymapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS
    | XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS
    | XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
constexpr std::uint16_t keymapEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;

// A dead key types nothing by itself; it is named by the accent it puts on
// the next letter, in its spacing form.
char32_t deadKeyCharacter(xkb_keysym_t symbol)
{
    static constexpr std::array<std::pair<xkb_keysym_t, char32_t>, 13> accents{{
        {XKB_KEY_dead_grave, U'`'},
        {XKB_KEY_dead_acute, U'\u00B4'},
        {XKB_KEY_dead_circumflex, U'^'},
        {XKB_KEY_dead_tilde, U'~'},
        {XKB_KEY_dead_macron, U'\u00AF'},
        {XKB_KEY_dead_breve, U'\u02D8'},
        {XKB_KEY_dead_abovedot, U'\u02D9'},
        {XKB_KEY_dead_diaeresis, U'\u00A8'},
        {XKB_KEY_dead_abovering, U'\u00B0'},
        {XKB_KEY_dead_doubleacute, U'\u02DD'},
        {XKB_KEY_dead_caron, U'\u02C7'},
        {XKB_KEY_dead_cedilla, U'\u00B8'},
        {XKB_KEY_dead_ogonek, U'\u02DB'},
    }};
    for (const auto& [dead, character] : accents) {
        if (dead == symbol) {
            return character;
        }
    }
    return 0;
}

// The character a key types at the group's first level; 0 for none or a
// control character.
char32_t unshiftedCharacter(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t group)
{
    const xkb_keysym_t* symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, group, 0, &symbols) < 1) {
        return 0;
    }
    if (const char32_t accent = deadKeyCharacter(symbols[0])) {
        return accent;
    }
    const char32_t character = xkb_keysym_to_utf32(symbols[0]);
    return character < 0x20 || character == 0x7F ? 0 : character;
}

// Whether the group's keys, unshifted, type every letter a to z.
bool typesLatin(xkb_keymap* keymap, xkb_layout_index_t group)
{
    std::bitset<26> letters;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        const char32_t character = unshiftedCharacter(keymap, key, group);
        if (character >= U'a' && character <= U'z') {
            letters.set(character - U'a');
        }
    }
    return letters.all();
}

} // namespace

struct KeyboardLayout::State {
    // Ours alone; none when the display could not be used.
    xcb_connection_t* connection = nullptr;
    std::int32_t device = -1;
    std::uint8_t firstXkbEvent = 0;
    xkb_context* context = nullptr;
    // None until first needed and again after the server announced a new
    // keymap.
    xkb_keymap* keymap = nullptr;
    std::vector<bool> latinGroups;

    ~State()
    {
        dropKeymap();
        if (context) {
            xkb_context_unref(context);
        }
        if (connection) {
            xcb_disconnect(connection);
        }
    }

    bool open(const QByteArray& name)
    {
        const std::optional<X11Display> display = openX11Display(name);
        if (!display) {
            return false;
        }
        connection = display->connection;
        if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstXkbEvent,
                                         nullptr)) {
            return false;
        }
        device = xkb_x11_get_core_keyboard_device_id(connection);
        context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES
                                                                 | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        if (device < 0 || !context) {
            return false;
        }
        const xcb_void_cookie_t selected =
            xcb_xkb_select_events_checked(connection, static_cast<xcb_xkb_device_spec_t>(device), keymapEvents, 0,
                                          keymapEvents, keymapParts, keymapParts, nullptr);
        if (xcb_generic_error_t* error = xcb_request_check(connection, selected)) {
            std::free(error);
            return false;
        }
        return true;
    }

    void close()
    {
        dropKeymap();
        if (connection) {
            xcb_disconnect(connection);
            connection = nullptr;
        }
    }

    void dropKeymap()
    {
        if (keymap) {
            xkb_keymap_unref(keymap);
            keymap = nullptr;
        }
        latinGroups.clear();
    }

    // Reads what the server sent: a new keymap or changed key symbols make
    // the one held stale.
    void readEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7F) == firstXkbEvent) {
                const std::uint8_t kind = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event)->xkbType;
                if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) {
                    dropKeymap();
                }
            }
            std::free(event);
        }
    }

    // The active group, asked of the server; none when the connection broke.
    std::optional<std::uint32_t> activeGroup()
    {
        xcb_xkb_get_state_reply_t* reply = xcb_xkb_get_state_reply(
            connection, xcb_xkb_get_state(connection, static_cast<xcb_xkb_device_spec_t>(device)), nullptr);
        if (!reply) {
            return std::nullopt;
        }
        const std::uint32_t group = reply->group;
        std::free(reply);
        // Events the server queued before answering arrived before the answer.
        readEvents();
        return group;
    }

    bool readKeymap()
    {
        if (keymap) {
            return true;
        }
        keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) {
            return false;
        }
        for (xkb_layout_index_t group = 0; group < xkb_keymap_num_layouts(keymap); ++group) {
            latinGroups.push_back(typesLatin(keymap, group));
        }
        return true;
    }
};

KeyboardLayout::KeyboardLayout(const QByteArray& display) : state_(std::make_unique<State>())
{
    if (!state_->open(display)) {
        qCInfo(lcPlatformHotkeys) << "no keyboard layout to name keys by: the X display or its XKB extension is "
                                     "not available";
        state_->close();
    }
}

KeyboardLayout::~KeyboardLayout() = default;

bool KeyboardLayout::isAvailable() const noexcept
{
    return state_->connection != nullptr;
}

std::optional<std::uint32_t> KeyboardLayout::namingGroup()
{
    if (!isAvailable()) {
        return std::nullopt;
    }
    if (xcb_connection_has_error(state_->connection)) {
        qCInfo(lcPlatformHotkeys) << "the connection for the keyboard layout broke; keys keep their own names";
        state_->close();
        return std::nullopt;
    }
    const std::optional<std::uint32_t> active = state_->activeGroup();
    if (!active || !state_->readKeymap() || state_->latinGroups.empty()) {
        return std::nullopt;
    }
    const std::vector<bool>& latin = state_->latinGroups;
    // The server keeps the active group in range; wrap all the same.
    const std::size_t activeIndex = *active % latin.size();
    if (latin[activeIndex]) {
        return static_cast<std::uint32_t>(activeIndex);
    }
    for (std::size_t group = 0; group < latin.size(); ++group) {
        if (latin[group]) {
            return static_cast<std::uint32_t>(group);
        }
    }
    return std::nullopt;
}

std::optional<QString> KeyboardLayout::keyText(std::uint32_t keyCode)
{
    const std::optional<std::uint8_t> x11Code = keys::x11KeyCode(keyCode);
    if (!x11Code) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> group = namingGroup();
    if (!group) {
        return std::nullopt;
    }
    const char32_t character = unshiftedCharacter(state_->keymap, *x11Code, *group);
    if (character == 0) {
        return std::nullopt;
    }
    return QString::fromUcs4(&character, 1);
}

} // namespace ferrotune
