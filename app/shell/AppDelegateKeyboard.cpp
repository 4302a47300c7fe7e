// The application's keyboard: the global hot keys and the in-panel keys,
// configured once during runtime preparation, after the outside-click
// monitors.

#include <app/shell/AppDelegate.h>

#include <app/browsing/ListeningFacts.h>
#include <app/keyboard/GlobalShortcuts.h>
#include <app/keyboard/KeyboardDispatch.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/Logging.h>
#include <app/shell/PanelPresentation.h>
#include <app/sources/SourcePages.h>
#include <app/sources/WelcomeHandling.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/sources/SourceWelcomeView.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/hotkeys/SystemShortcutTable.h>
#include <platform/preferences/PreferencesStore.h>

#include <QPushButton>


namespace ferrotune {
namespace {

// Turns a column into the wheel that shows it, group, collection or track. The result is null
// while there is no view, so callers must test it before use; withWheel does so for the hooks, and
// panelFocusTargets passes the null on.
WheelPicker* wheelOf(PlayerWindowView* view, CatalogColumn column)
{
    if (!view) {
        return nullptr;
    }
    switch (column) {
    case CatalogColumn::group: return view->groupWheel();
    case CatalogColumn::collection: return view->collectionWheel();
    case CatalogColumn::track: return view->songWheel();
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so a
    // compiler can warn when a new column lacks a case.
    return nullptr;
}

} // namespace

// Works in a fixed order: fill the hooks, hand them to a new KeyboardDispatch, give that the
// global hot keys with their store and conflict check, then route the panel's key events to it.
// The hooks look up the view, the panel and listening at each call, so a feature that does not
// exist yet makes its hook do nothing or return a fallback.
void AppDelegate::configureShortcuts()
{
    // The hooks outlive this call inside the dispatcher. The guarded pointer reads null once this
    // object is gone, which is why each hook tests it first.
    QPointer<AppDelegate> self(this);
    // Wraps an operation on a wheel into a hook that takes the column first and passes the
    // remaining arguments on. For example, stepWheel(CatalogColumn::track, -1) finds songWheel()
    // and calls stepWithKeyboard(-1) on it. Without a wheel the call does nothing.
    const auto withWheel = [self](auto operation) {
        return [self, operation](CatalogColumn column, auto... arguments) {
            if (WheelPicker* wheel = self ? wheelOf(self->windowView_, column) : nullptr) {
                operation(*wheel, arguments...);
            }
        };
    };
    KeyboardDispatchHooks hooks;
    // The result is dropped because sendPlaybackCommand is the shared command path and deals with
    // a refusal itself.
    hooks.sendPlaybackCommand = [self](const PlaybackCommand& command) {
        if (self) {
            self->sendPlaybackCommand(command);
        }
    };
    hooks.togglePin = [self] {
        if (self) {
            self->togglePlayerPin();
        }
    };
    hooks.hidePanel = [self] {
        if (self && self->panel_) {
            self->panel_->orderOut();
        }
    };
    // Without a view the answer is false, the same as for the compact layout.
    hooks.isExpanded = [self] { return self && self->windowView_ && self->windowView_->isExpanded(); };
    // Before listening exists this says not busy, which does no harm: the favourite hooks below
    // test for listening themselves and then do nothing.
    hooks.isFavoriteBusy = [self] {
        if (!self || !self->listening_) {
            return false;
        }
        // While a load or a random move runs the reels show rows the state
        // does not hold yet: the key would toggle the previous row.
        const BrowsingState& state = self->listening_->state();
        // The wheels are asked as well as the two flags, since a wheel can be turning while
        // neither a load nor a random move runs.
        return state.isLoading || state.isRandomizing || self->listening_->facts().anyWheelInMotion();
    };
    hooks.finishWheelForScrollHandoff = withWheel([](WheelPicker& wheel) { wheel.finishForScrollHandoff(); });
    hooks.stepWheel = withWheel([](WheelPicker& wheel, int delta) { wheel.stepWithKeyboard(delta); });
    // Sets the wheel's own keyboard focus flag, then asks Qt for a repaint so that it is drawn
    // with the new value. Qt's widget focus is a separate matter, moved by
    // makeWheelFirstResponder.
    hooks.setWheelKeyboardFocus = withWheel([](WheelPicker& wheel, bool focused) {
        wheel.setHasKeyboardFocus(focused);
        wheel.update();
    });
    hooks.makeWheelFirstResponder = withWheel([](WheelPicker& wheel) { wheel.setFocus(Qt::OtherFocusReason); });
    hooks.favoriteColumn = [self] {
        return self && self->listening_ ? self->listening_->state().favoriteColumn : CatalogColumn::track;
    };
    // The column is written straight into the browsing state, so updateControls has to follow for
    // the controls to match it.
    hooks.setFavoriteColumn = [self](CatalogColumn column) {
        if (self && self->listening_) {
            self->listening_->state().favoriteColumn = column;
            self->listening_->updateControls();
        }
    };
    hooks.toggleFavoriteTarget = [self] {
        if (self && self->listening_) {
            self->listening_->favorites().toggleFavorite();
        }
    };
    hooks.toggleFavoriteAt = [self](CatalogColumn column) {
        if (self && self->listening_) {
            self->listening_->favorites().toggleFavoriteAt(column);
        }
    };
    hooks.togglePlaybackLock = [self](CatalogColumn column) {
        if (self && self->listening_) {
            self->listening_->togglePlaybackLock(column);
        }
    };
    hooks.togglePlaybackExclusion = [self](CatalogColumn column) {
        if (self && self->listening_) {
            self->listening_->togglePlaybackExclusion(column);
        }
    };
    hooks.toggleScope = [self] {
        if (self && self->listening_) {
            self->listening_->policy().toggleScope();
        }
    };
    if (options_.uiTestMode) {
        hooks.trace = writeSmokeLine;
    }
    // The hooks are moved away here, so every hook, the trace included, must be set before this
    // line. The store is a new object over the library suite, apart from the one chosen below for
    // the global hot keys.
    keyboard_ = std::make_unique<KeyboardDispatch>(std::move(hooks), std::shared_ptr<PreferencesStore>(libraryDefaults()));

    std::shared_ptr<PreferencesStore> defaults;
    if (options_.smokeMode || options_.uiTestMode) {
        // Every self-check run starts without global bindings of its own and
        // never touches the user's.
        defaults = std::make_shared<JsonFilePreferencesStore>(QString::fromLatin1(shortcutsTestSuite));
        // Must come before the store is handed to configureShortcuts, or bindings saved by an
        // earlier run would still be there to read.
        defaults->removePersistentDomain(QString::fromLatin1(shortcutsTestSuite));
    } else {
        defaults = standardDefaults();
    }
    // The desktop's bindings, read on a worker: once as the program starts
    // (the stored hot keys are checked against them once they are in) and
    // again as each recording begins.
    const auto system = ReadAheadShortcutTable::make(
        [desktop = std::shared_ptr<const DesktopShortcutTable>(makeDesktopShortcutTable())] {
            return desktop->enabledShortcuts();
        });
    // The conflict check holds the read-ahead table by shared pointer, which keeps the table alive
    // for as long as the check is kept. It compares against that table instead of querying the
    // desktop for each shortcut.
    keyboard_->configureShortcuts(std::move(defaults), vocabulary_, std::make_unique<GlobalShortcuts>(),
                                  [system](const KeyboardShortcut& shortcut) {
                                      return GlobalShortcuts::conflict(shortcut, *system);
                                  });
    if (ShortcutSettings* settings = keyboard_->shortcutSettings()) {
        // Only a weak reference, so this callback does not extend the table's life; once the table
        // is gone, a new recording starts no read.
        settings->onRecordingBegins = [weak = std::weak_ptr<ReadAheadShortcutTable>(system)] {
            if (const auto table = weak.lock()) {
                table->refresh();
            }
        };
        // The read ends later, when the dispatcher or its settings may have gone, so both are
        // looked up again before the stored hot keys are revalidated.
        system->refresh([keyboard = QPointer<KeyboardDispatch>(keyboard_.get())] {
            if (keyboard && keyboard->shortcutSettings()) {
                keyboard->shortcutSettings()->revalidate();
            }
        });
    }
    // Needs the panel to be built already; without one, no panel key reaches the dispatcher. The
    // handler returns false, meaning not handled, once the dispatcher is gone.
    if (panel_) {
        panel_->onPlayerKey = [keyboard = QPointer<KeyboardDispatch>(keyboard_.get())](const QKeyEvent& event) {
            return keyboard && keyboard->handlePanelKey(event);
        };
    }
}

// Only gathers the candidates; the choice among them is made elsewhere. A feature that is not
// built yet leaves its fields at their defaults, so this can be called at any stage of start-up.
PanelFocusTargets AppDelegate::panelFocusTargets() const
{
    PanelFocusTargets targets;
    targets.about = aboutView_.data();
    if (sourcePages_) {
        // The closure keeps a plain pointer to the pages, so the targets are for immediate use and
        // must not be kept beyond the life of sourcePages_.
        SourcePages* pages = sourcePages_.get();
        targets.focusOpenForm = [pages] { return pages->focusOpenForm(); };
    }
    if (welcome_) {
        // Every phase other than player counts as the welcome flow being shown. The primary button
        // is a separate matter, as the flow may have no view yet.
        targets.welcomeShown = welcome_->flow().phase() != SourceWelcomeFlow::Phase::player;
        if (SourceWelcomeView* page = welcome_->view()) {
            targets.welcomePrimary = page->primaryButton();
        }
    }
    if (keyboard_) {
        targets.keyboardWheel = wheelOf(windowView_, keyboard_->keyboardColumn());
    }
    return targets;
}

} // namespace ferrotune
