/*
 * Triggers the status menu's own items and checks that the settings behind them change and change
 * back while the transport stays as it was. The entry point notes layout, momentum and transport,
 * builds a menu, and hands all of it to performSettings, where a failed check throws. Both ways
 * out put momentum and layout back through the application directly, so the restoring does not
 * depend on the menu items under test.
 */
#include <app/selfcheck/MenuChecks.h>

#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/StatusMenu.h>
#include <app/texts/ShellTexts.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/media/MediaPlayer.h>

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <array>
#include <memory>

namespace ferrotune {
namespace {

// What the menu's settings must leave alone.
struct TransportMark {
    // Held as a shared pointer, so the marked item stays alive and a later item cannot turn up at
    // the same address and pass for it.
    std::shared_ptr<MediaItem> item;
    std::optional<QString> songID;
    bool playing = false;

    static TransportMark of(const Playback& playback)
    {
        TransportMark mark;
        mark.item = playback.playerForTest().currentItem();
        mark.songID = currentSongID(playback);
        // Wanting to play counts as playing even if no sound is out yet; a failure makes it false.
        mark.playing = playback.wantsPlayback() && !playback.failure();
        return mark;
    }
};

bool allWheelsUse(const PlayerWindowView& view, bool momentum)
{
    const std::array<WheelPicker*, 3> wheels = liveWheels(view);
    return std::all_of(wheels.begin(), wheels.end(),
                       [momentum](const WheelPicker* wheel) { return wheel->usesSystemMomentum() == momentum; });
}

void trigger(const QMenu& menu, const QString& title)
{
    // A missing title is passed over here. The caller's next check then fails, because the setting
    // has not changed.
    if (QAction* item = itemTitled(menu, title)) {
        item->trigger();
    }
}

void performSettings(AppDelegate& application, const QMenu& menu, bool expanded, bool momentum,
                     const TransportMark& before)
{
    const PlayerWindowView& view = *application.windowView();
    const std::uint64_t rootSerial = application.listening()->state().rootSerial;

    // The provider already chosen, chosen again from its submenu.
    const QAction* chef = itemTitled(menu, application.vocabulary()[VocabularyTerm::chef]);
    const std::optional<QString> selected = application.statusMenuState().selectedProviderID;
    // With no such item or no submenu the loop runs over an empty list, and nothing is triggered.
    for (QAction* item : chef && chef->menu() ? chef->menu()->actions() : QList<QAction*>{}) {
        const bool isText = item->data().typeId() == QMetaType::QString;
        // An entry whose data is not text stands for no provider: it matches only when none is
        // selected. A text entry matches on an equal id.
        if (isText ? std::optional<QString>(item->data().toString()) == selected : !selected) {
            item->trigger();
            break;
        }
    }
    // An unchanged serial shows that the choice did not start the root over, and the same item
    // that the player was not reloaded.
    require(application.listening()->state().rootSerial == rootSerial &&
                application.playback()->playerForTest().currentItem() == before.item,
            QStringLiteral("same provider is no-op"));

    trigger(menu, texts::shell::compactMode());
    require(view.isExpanded() != expanded, QStringLiteral("compact toggle changes layout"));
    trigger(menu, texts::shell::compactMode());
    require(view.isExpanded() == expanded, QStringLiteral("compact toggle returns to original layout"));

    trigger(menu, texts::shell::systemMomentum());
    // Asks that each wheel has the opposite value, which is stricter than asking that not all have
    // the old one: a single wheel left behind fails it.
    require(allWheelsUse(view, !momentum), QStringLiteral("inertia toggles all wheels"));
    trigger(menu, texts::shell::systemMomentum());
    require(allWheelsUse(view, momentum), QStringLiteral("inertia toggles back"));

    // Taken after all the toggles, so one comparison covers the provider choice, both layout
    // changes and both momentum changes.
    const TransportMark after = TransportMark::of(*application.playback());
    require(after.songID == before.songID && after.item == before.item && after.playing == before.playing,
            QStringLiteral("menu preferences preserve transport"));
}

} // namespace

void runMenuAndSettingsActionChecks(AppDelegate& application)
{
    require(application.windowView() && application.playback() && application.listening(),
            QStringLiteral("menu preferences preserve transport"));
    const bool expanded = application.windowView()->isExpanded();
    // The song wheel speaks for all three here; the last momentum check then holds every wheel to
    // this value.
    const bool momentum = application.windowView()->songWheel()->usesSystemMomentum();
    const TransportMark before = TransportMark::of(*application.playback());
    const std::unique_ptr<QMenu> menu = application.makeStatusMenu();
    try {
        performSettings(application, *menu, expanded, momentum, before);
    } catch (...) {
        // Needed because a check can fail between the two triggers of a toggle, with the setting
        // still reversed.
        application.setSystemScroll(momentum);
        application.setLayout(expanded);
        throw;
    }
    application.setSystemScroll(momentum);
    application.setLayout(expanded);
    smokeLog(QStringLiteral("MENU-ACTIONS provider no-op, layouts, both inertia values; transport preserved PASS"));
}

} // namespace ferrotune
