/*
 * Drives two hot-key registrars, the shortcut settings and the recording menu through a fixed
 * sequence, and throws at the first expectation that does not hold. One registrar belongs to the
 * settings under test; the other plays a rival that already holds a combination. The steps share
 * one set of fixtures and build on the bindings the earlier ones left, so their order matters.
 * Once the fixtures are gone, the listening scope of the live application is toggled and put back.
 * Reading the desktop's bindings and naming a key by the layout are separate functions that keep
 * no state here.
 */
#include <app/selfcheck/ShortcutChecks.h>

#include <app/keyboard/GlobalShortcuts.h>
#include <app/keyboard/ShortcutMenuController.h>
#include <app/keyboard/ShortcutSettings.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/shell/AppDelegate.h>
#include <app/texts/KeyboardTexts.h>
#include <platform/hotkeys/HotKeyRegistrar.h>
#include <platform/hotkeys/SystemShortcutTable.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/errors/ErrorDescription.h>

#include <QKeyEvent>
#include <QUuid>

#include <memory>
#include <vector>

namespace ferrotune {
namespace {

// Four bits, 0x1000 + 0x800 + 0x200 + 0x100. It serves both as the fixtures' modifiers and as the
// mask that strips other bits from the desktop's shortcuts.
constexpr std::uint32_t allFour = 0x1B00;
const KeyboardShortcut k18{79, allFour};
const KeyboardShortcut k19{80, allFour};
const KeyboardShortcut k20{90, allFour};
const KeyboardShortcut commandQ{12, KeyboardShortcut::command};

using Fired = std::vector<ShortcutAction>;

// The suite's own objects; the destructor cleans up on every path.
struct Fixtures {
    QString suite =
        QStringLiteral("app.ferrotune.player.shortcuts-smoke.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<PreferencesStore> defaults = std::make_shared<JsonFilePreferencesStore>(suite);
    // Never null.
    std::shared_ptr<const DesktopShortcutTable> system = makeDesktopShortcutTable();
    // Not owned: points at the registrar that was moved into the settings, so it is valid only as
    // long as they are.
    GlobalShortcuts* a = nullptr;
    // The rival registrar, independent of the settings, so a combination it holds looks taken by
    // someone else.
    std::unique_ptr<GlobalShortcuts> b = std::make_unique<GlobalShortcuts>();
    std::shared_ptr<ShortcutSettings> settings;
    std::unique_ptr<ShortcutMenuController> controller;
    // Shared with the callback set in checkRouting(), which then needs no reference to the
    // fixtures.
    std::shared_ptr<Fired> fired = std::make_shared<Fired>();

    Fixtures()
    {
        // The raw pointer is taken before the move; afterwards the local unique_ptr is empty and
        // the settings own the registrar.
        auto registrar = std::make_unique<GlobalShortcuts>();
        a = registrar.get();
        // The conflict rule is passed in as a function holding its own share of the table, so the
        // table lives as long as the settings may ask it.
        settings = std::make_shared<ShortcutSettings>(
            defaults, std::move(registrar), ProductLexicon{VocabularyStyle::restaurant},
            [system = system](const KeyboardShortcut& shortcut) {
                return GlobalShortcuts::conflict(shortcut, *system);
            });
    }
    // Runs when a check throws as well. Both registrars' shortcuts are dealt with first, then the
    // preferences are removed. The controller goes before the settings because it was built on a
    // reference to them, and the raw pointer is cleared before its owner is released.
    ~Fixtures()
    {
        b->unregisterShortcut(ShortcutAction::nextTrack);
        settings->shutdown();
        defaults->removePersistentDomain(suite);
        controller.reset();
        a = nullptr;
        settings.reset();
        b.reset();
    }
    Fixtures(const Fixtures&) = delete;
    Fixtures& operator=(const Fixtures&) = delete;

    bool bound(ShortcutAction action, const KeyboardShortcut& shortcut) const
    {
        const auto found = settings->bindings().find(action);
        return found != settings->bindings().end() && found->second == shortcut;
    }
    bool unbound(ShortcutAction action) const { return !settings->bindings().contains(action); }
    // Passes a made-up key event straight to the controller, without the X server. The controller
    // exists only from checkRecorder() on, so this must not be called earlier.
    void capture(const KeyboardShortcut& keys) { controller->capture(*makeKeyEvent(keys)); }
    // Still recording nextTrack, which is still unbound.
    bool stillCapturingNext() const
    {
        return controller->recording() == ShortcutAction::nextTrack && unbound(ShortcutAction::nextTrack);
    }
};

// A press or release of an action's bound combination, made as the X server
// sends it to the client that grabbed it and handed to every registrar of the
// process through their own key-event handling; only the one holding the
// combination acts on it.
void deliver(const Fixtures& fixtures, bool pressed, ShortcutAction action)
{
    // Needs an available registrar and an action that is bound in the settings: the key code and
    // modifiers sent are read from that binding, so a test cannot deliver a combination the
    // settings do not know.
    require(fixtures.a->isAvailable(), QStringLiteral("create handler test event"));
    const auto bound = fixtures.settings->bindings().find(action);
    require(bound != fixtures.settings->bindings().end(), QStringLiteral("handler test event"));
    require(HotKeyRegistrar::deliverKeyEvent(bound->second.keyCode, bound->second.modifiers, pressed),
            QStringLiteral("handler test identity"));
}

// Leaves no key held down, so the next press of the same action counts as a new one.
void pressAndRelease(const Fixtures& fixtures, ShortcutAction action)
{
    deliver(fixtures, true, action);
    deliver(fixtures, false, action);
}

// Leaves playPause on k18 in the settings and k20 held by the rival; the later steps rely on both.
void checkRegistration(Fixtures& fixtures)
{
    ShortcutSettings& settings = *fixtures.settings;
    // assign() answers an error text, or nothing on success, hence the negation.
    require(!settings.assign(k18, ShortcutAction::playPause), QStringLiteral("native Carbon registration"));
    require(!settings.assign(k18, ShortcutAction::playPause), QStringLiteral("same native registration is idempotent"));

    QString refusal;
    try {
        fixtures.b->registerShortcut(k18, ShortcutAction::nextTrack);
        // The missing refusal is noted as text and not thrown here, since the catch below would
        // swallow the exception. The text then differs from the expected message, so the check
        // after the block fails.
        refusal = QStringLiteral("duplicate native registration must fail");
        smokeLog(QStringLiteral("ASSERTION FAILED: ") + refusal);
    } catch (...) {
        refusal = errorDescription(std::current_exception());
    }
    require(refusal == texts::keyboard::hotKeyInUse(),
            QStringLiteral("native occupied registration explains conflict"));

    // A refusal here ends the suite with the registrar's own error.
    fixtures.b->registerShortcut(k20, ShortcutAction::nextTrack);
    // The rival holds k20 by now, so this must answer an error, and playPause must still be on
    // k18: a rebind may not give up the old combination before the new one is secured.
    const std::optional<QString> rebind = settings.assign(k20, ShortcutAction::playPause);
    require(rebind && fixtures.bound(ShortcutAction::playPause, k18),
            QStringLiteral("failed native rebind preserves old binding"));
}

void checkSystemShortcuts(const Fixtures& fixtures)
{
    const SystemShortcutTable& system = *fixtures.system;
    require(GlobalShortcuts::conflict(commandQ, system).has_value(),
            QStringLiteral("own application quit shortcut rejected"));
    const std::vector<SystemShortcut> table = readDesktopBindings(*fixtures.system);
    std::vector<KeyboardShortcut> enabled;
    for (const SystemShortcut& shortcut : table) {
        // Bits outside the four modifiers are dropped before comparing, as the conflict rule is
        // asked about plain combinations. What is not a valid shortcut after that is left out, as
        // it could not be assigned anyway.
        const KeyboardShortcut combination{shortcut.keyCode, shortcut.modifiers & allFour};
        if (combination.isValid()) {
            enabled.push_back(combination);
        }
    }
    // Starts false for an empty list; otherwise a table without one usable combination would pass
    // without anything having been checked.
    bool allRejected = !enabled.empty();
    for (const KeyboardShortcut& combination : enabled) {
        allRejected = allRejected && GlobalShortcuts::conflict(combination, system).has_value();
    }
    require(allRejected, QStringLiteral("all currently enabled symbolic system combinations are rejected"));

    require(k18.displayName() == QStringLiteral("Ctrl+Alt+Shift+Super+F18"),
            QStringLiteral("display renders modifier and key names"));
    checkLayoutKeyName();
}

// Expects k18 on playPause and nextTrack unbound, as checkRegistration() leaves them in the
// settings, and ends with nextTrack unbound again.
void checkRecorder(Fixtures& fixtures)
{
    const ShortcutSettings& settings = *fixtures.settings;
    fixtures.controller =
        std::make_unique<ShortcutMenuController>(*fixtures.settings, ProductLexicon{VocabularyStyle::restaurant});
    ShortcutMenuController& controller = *fixtures.controller;

    controller.beginRecording(ShortcutAction::nextTrack);
    // The same combination as k18, which playPause holds, so it is refused and the recorder keeps
    // waiting for another key.
    fixtures.capture({79, allFour});
    require(fixtures.stillCapturingNext(), QStringLiteral("recorder duplicate rejected without losing capture"));
    fixtures.capture(commandQ);
    require(fixtures.stillCapturingNext(), QStringLiteral("recorder rejects reserved command"));
    fixtures.capture({0, 0});
    require(fixtures.stillCapturingNext(), QStringLiteral("recorder requires modifiers"));
    // First acceptable combination after three refusals, all within one recording. It must end the
    // recording in the controller and in the settings, and bind nextTrack to k19.
    fixtures.capture({80, allFour});
    require(!controller.isRecording() && !settings.isRecording() && fixtures.bound(ShortcutAction::nextTrack, k19),
            QStringLiteral("record completes and activates"));

    controller.beginRecording(ShortcutAction::nextTrack);
    // Esc and Delete are taken without modifiers, unlike the bare key refused above: they steer
    // the recorder and are not shortcuts to store. Esc leaves k19 in place; Delete removes it.
    fixtures.capture({53, 0});
    require(!controller.isRecording() && fixtures.bound(ShortcutAction::nextTrack, k19),
            QStringLiteral("Esc preserves existing shortcut"));
    controller.beginRecording(ShortcutAction::nextTrack);
    fixtures.capture({51, 0});
    require(!controller.isRecording() && fixtures.unbound(ShortcutAction::nextTrack),
            QStringLiteral("Delete clears recorded action"));

    for (const char* text : {"focus loss restores shortcuts", "closing recorder restores shortcuts"}) {
        controller.beginRecording(ShortcutAction::favorite);
        // Stopping must clear the recording state on both sides: settings left in recording would
        // go on suppressing player actions, as checkRouting() shows.
        controller.stopRecording();
        require(!controller.isRecording() && !settings.isRecording(), QString::fromLatin1(text));
    }
}

void checkRouting(Fixtures& fixtures)
{
    // The rival gives up k20, so from here on only the registrar of the settings has shortcuts
    // registered.
    fixtures.b->unregisterShortcut(ShortcutAction::nextTrack);
    fixtures.settings->onAction = [fired = fixtures.fired](ShortcutAction action) { fired->push_back(action); };
    // Holds the settings weakly. They own this registrar and the registrar owns the callback, so a
    // strong pointer would close a cycle and the settings would never be destroyed.
    fixtures.a->onAction = [settings = std::weak_ptr<ShortcutSettings>(fixtures.settings)](ShortcutAction action) {
        if (const auto held = settings.lock()) {
            held->trigger(action);
        }
    };
    const Fired& fired = *fixtures.fired;
    using enum ShortcutAction;

    // Two presses without a release between them imitate key repeat, and one action is expected.
    // After the release a new press counts again, which brings the list to two entries.
    deliver(fixtures, true, playPause);
    deliver(fixtures, true, playPause);
    require(fired == Fired{playPause}, QStringLiteral("held key fires once, not repeated"));
    deliver(fixtures, false, playPause);
    pressAndRelease(fixtures, playPause);
    require(fired == (Fired{playPause, playPause}), QStringLiteral("released then pressed fires again"));

    // While recording, a bound combination must not reach the player, so the list stays at two
    // entries after a full press and release.
    fixtures.settings->beginRecording();
    pressAndRelease(fixtures, playPause);
    require(fired.size() == 2, QStringLiteral("recording suppresses player actions"));
    fixtures.settings->endRecording();

    require(!fixtures.settings->assign(k19, nextTrack), QStringLiteral("native next shortcut registration"));
    pressAndRelease(fixtures, nextTrack);
    require(fired == (Fired{playPause, playPause, nextTrack}),
            QStringLiteral("Carbon next routes independently from play/pause"));

    // k19 is taken from nextTrack first, because previousTrack is to use the same combination. The
    // press that follows must then report previousTrack, which shows that routing follows the
    // current binding and not an earlier one.
    const bool unbound = !fixtures.settings->assign(std::nullopt, nextTrack);
    require(unbound && !fixtures.settings->assign(k19, previousTrack),
            QStringLiteral("native previous shortcut registration"));
    pressAndRelease(fixtures, previousTrack);
    require(fired == (Fired{playPause, playPause, nextTrack, previousTrack}),
            QStringLiteral("Carbon previous has independent routing"));
}

// The scope action on the live application changes the listening policy,
// never the page.
void checkScopeShortcut(const QPointer<AppDelegate>& application)
{
    const QString failure = QStringLiteral("scope shortcut changes policy, not page");
    ListeningSession* listening = application ? application->listening() : nullptr;
    require(listening != nullptr, failure);
    BrowsingState& state = listening->state();
    const ListeningScope scope = state.scope;
    // Without a song it answers nothing, and two such answers compare equal, so the check below
    // also works on an empty wheel. It reads the state afresh at each call, before and after the
    // toggle.
    const auto selectedSongID = [&state]() -> std::optional<QString> {
        return state.hasSong() ? std::optional<QString>(state.songs[static_cast<std::size_t>(state.songIndex)].id())
                               : std::nullopt;
    };
    const std::optional<QString> song = selectedSongID();
    listening->policy().toggleScope();
    require(state.scope != scope && selectedSongID() == song, failure);
    // Put back directly: the shortcut's own path would move it again.
    state.scope = scope;
    // The scope was written past the policy, so the controls are brought up to date by hand.
    listening->updateControls();
}

} // namespace

std::vector<SystemShortcut> readDesktopBindings(const DesktopShortcutTable& system)
{
    // Where the desktop keeps its bindings in GNOME's schemas, they must be
    // readable. On a desktop without those schemas there is nothing to read:
    // the table stands in with its built-in list of common desktop shortcuts,
    // and the next check holds the conflict rule to that list instead.
    const DesktopBindingsReading reading = system.read();
    // Each outcome is logged before the check below can throw, so a failed reading leaves its
    // schema counts in the log. Only the unreadable case fails; a desktop without the schemas goes
    // on with the built-in list.
    switch (reading.source) {
    case DesktopBindingsReading::Source::desktop:
        smokeLog(QStringLiteral("SHORTCUTS desktop key bindings: %1 read from %2 schemas")
                     .arg(reading.shortcuts.size())
                     .arg(reading.schemas));
        break;
    case DesktopBindingsReading::Source::noSchemas:
        smokeLog(QStringLiteral("SHORTCUTS desktop key bindings: no GNOME binding schemas installed, checking the "
                                "built-in list of %1 common shortcuts")
                     .arg(reading.shortcuts.size()));
        break;
    case DesktopBindingsReading::Source::unreadable:
        smokeLog(QStringLiteral("SHORTCUTS desktop key bindings: not read in full; the schema files define %1 "
                                "binding schemas, the schema lookup found %2")
                     .arg(reading.defined)
                     .arg(reading.schemas));
        break;
    }
    require(reading.source != DesktopBindingsReading::Source::unreadable,
            QStringLiteral("read public symbolic hotkey catalogue"));
    return reading.shortcuts;
}

void checkLayoutKeyName()
{
    const KeyTextLookup& layout = displayNameLayout();
    const std::optional<QString> typed = layout ? layout(0) : std::nullopt;
    // Stays empty when no layout is set, when it has no text for the key, or when that text is
    // empty; each of these fails the check.
    const QString label = typed && !typed->isEmpty() ? keyLabel(*typed) : QString();
    const QString name = KeyboardShortcut{0, KeyboardShortcut::command}.displayName();
    // Composed from the same text constants and the layout's own answer: if the layout answers
    // "a", the name must be the Ctrl text, the joiner and keyLabel("a").
    const QString expected = texts::keyboard::ctrlModifier() + texts::keyboard::keyJoiner() + label;
    if (label.isEmpty() || name != expected) {
        // Tells the failures apart in the log: no layout set, a layout without text for the key,
        // or the text it gave, in quotes so that an empty one shows.
        QString answer = QStringLiteral("no text");
        if (!layout) {
            answer = QStringLiteral("nothing, none is set");
        } else if (typed) {
            answer = QLatin1Char('"') + *typed + QLatin1Char('"');
        }
        smokeLog(QStringLiteral("SHORTCUTS key code 0 with Ctrl reads \"%1\"; the keyboard layout answers %2")
                     .arg(name, answer));
    }
    // The label is tested as well as the name, since with an empty label a name of just the
    // modifier and the joiner would compare equal.
    require(!label.isEmpty() && name == expected, QStringLiteral("layout key translation works"));
}

void runShortcutChecks(const QPointer<AppDelegate>& application)
{
    {
        // The inner block ends the fixtures' life before the live application is touched and
        // before PASS is logged, so the test combinations are no longer held by then.
        Fixtures fixtures;
        // The order is fixed: registration binds playPause to k18, the recorder needs that binding
        // as its duplicate, and routing presses it and needs nextTrack unbound, as the recorder
        // leaves it.
        checkRegistration(fixtures);
        checkSystemShortcuts(fixtures);
        checkRecorder(fixtures);
        checkRouting(fixtures);
    }
    checkScopeShortcut(application);
    smokeLog(QStringLiteral("SHORTCUTS native registration/conflicts, recording/Esc/Delete/close, Carbon "
                            "press/release routing, policies PASS"));
}

} // namespace ferrotune
