/*
 * Turns the phases of the welcome flow into what the panel shows, and turns button presses, load
 * results and playback commands back into flow events. A phase change calls the flow's listener,
 * which, on a visible panel, first chooses the page and then starts its animation; that second
 * step may change the phase itself and so run the listener again, nested. The page is built on
 * first need and kept in a guarded pointer, and callbacks handed out hold a weak token that
 * expires with this object.
 */
#include <app/sources/WelcomeHandling.h>

#include <app/browsing/BrowsingState.h>
#include <app/sources/Logging.h>
#include <app/sources/SourceConnectionStore.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/support/Clock.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace ferrotune {
namespace {

using Phase = SourceWelcomeFlow::Phase;

// Has no default case, so a compiler can warn when a phase is added and not mapped here. The last
// return only serves values outside the enumeration.
SourceWelcomeView::Phase pagePhase(Phase phase)
{
    switch (phase) {
    case Phase::player:
        return SourceWelcomeView::Phase::player;
    case Phase::welcome:
        return SourceWelcomeView::Phase::welcome;
    case Phase::authenticating:
        return SourceWelcomeView::Phase::authenticating;
    case Phase::loadingCatalog:
        return SourceWelcomeView::Phase::loadingCatalog;
    case Phase::catalogUnavailable:
        return SourceWelcomeView::Phase::catalogUnavailable;
    case Phase::ready:
        return SourceWelcomeView::Phase::ready;
    case Phase::revealing:
        return SourceWelcomeView::Phase::revealing;
    }
    return SourceWelcomeView::Phase::player;
}

bool isRevealPhase(Phase phase)
{
    return phase == Phase::ready || phase == Phase::revealing;
}

// Return and keypad Enter press the focused button as Space does (a push
// button outside a dialog answers only Space); a held key presses it once.
class ReturnPressesButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // Keypad Enter arrives with the keypad modifier set, so that one is masked out before
        // asking for no modifiers. Shift+Return, for example, is left to the button.
        const Qt::KeyboardModifiers others = key->modifiers() & ~Qt::KeypadModifier;
        if (!button || others != Qt::NoModifier || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)) {
            return false;
        }
        // A repeated or disabled press clicks nothing but is still consumed by the return below,
        // so it does not travel on to the button or its parents.
        if (!key->isAutoRepeat() && button->isEnabled()) {
            button->click();
        }
        return true;
    }
};

} // namespace

WelcomeHandling::WelcomeHandling(Sources sources) : s_(std::move(sources)), alive_(std::make_shared<bool>(true))
{
    // The flow is owned here; the callback holds this object weakly all the same.
    std::weak_ptr<bool> alive = alive_;
    // While the panel is hidden a phase change is only stored. On a visible panel, ready runs this
    // twice: activation sets revealing, the nested call presents that phase and starts the reveal,
    // and then the outer call returns.
    flow_.changed = [this, alive] {
        if (alive.expired()) {
            return;
        }
        PlayerPanel* panel = s_.panel ? s_.panel() : nullptr;
        if (panel && panel->isVisible()) {
            prepareWelcomePresentation();
            activateWelcomePresentation();
        }
    };
}

// The page can outlive this object, so its callbacks are taken off here; the pointer is already
// null if the page was destroyed first.
WelcomeHandling::~WelcomeHandling()
{
    flow_.changed = nullptr;
    if (view_) {
        view_->onPrimary = nullptr;
        view_->onChangeSource = nullptr;
    }
}

PlayerPresentationView* WelcomeHandling::container() const
{
    PlayerPanel* panel = s_.panel ? s_.panel() : nullptr;
    return panel ? panel->presentation() : nullptr;
}

PlayerWindowView* WelcomeHandling::player() const
{
    PlayerPresentationView* pages = container();
    return pages ? pages->player() : nullptr;
}

// With activeOnly the registry must name an active connection; otherwise one stored entry is
// enough, active or not. The defaults function must be set and return a store, as its result is
// dereferenced unchecked.
bool WelcomeHandling::registryHasConnections(bool activeOnly) const
{
    try {
        const SourceConnectionRegistry registry = SourceConnectionStore::registry(*s_.defaults());
        return activeOnly ? registry.active() != nullptr : !registry.entries.empty();
    } catch (const std::exception& error) {
        // An unreadable list counts as holding nothing.
        qCWarning(lcAppSourcesWelcome) << "the source connections cannot be read:" << error.what();
        return false;
    }
}

void WelcomeHandling::requireSourceWelcomeIfNeeded()
{
    if (registryHasConnections(true) || flow_.phase() != Phase::player) {
        return;
    }
    flow_.setPhase(Phase::welcome);
}

void WelcomeHandling::resizePanel(int height)
{
    PlayerPanel* panel = s_.panel ? s_.panel() : nullptr;
    if (!panel || panel->height() == height) {
        return;
    }
    // The top edge stays where it is.
    panel->setGeometry(panel->x(), panel->y(), panel->width(), height);
    if (panel->isVisible()) {
        panel->update();
    }
}

// Without an appearance provider no page can be built, so nothing is shown or resized and the next
// presentation tries again.
void WelcomeHandling::showWelcomePage(PlayerPresentationView& pages)
{
    if (!view_) {
        AppearanceProvider* appearance = s_.appearance ? s_.appearance() : nullptr;
        if (!appearance) {
            return;
        }
        view_ = new SourceWelcomeView(*appearance, WheelEnvironment{&Clock::system(), &Scheduler::qt(), appearance, {}});
        view_->setGeometry(0, 0, 250, pageHeight);
        // The filter is a child of the button, so Qt deletes it together with the button.
        view_->primaryButton()->installEventFilter(new ReturnPressesButton(view_->primaryButton()));
        std::weak_ptr<bool> alive = alive_;
        view_->onPrimary = [this, alive] {
            if (!alive.expired()) {
                performWelcomePrimaryAction();
            }
        };
        view_->onChangeSource = [this, alive] {
            // Checked at the time of the click, not when the page is built: no import form opens
            // in a self-check or while an attempt is running.
            if (!alive.expired() && !s_.selfCheck && !(s_.isAttemptRunning && s_.isAttemptRunning()) &&
                s_.presentImport) {
                s_.presentImport();
            }
        };
    }
    // Copied at each presentation, since a momentum setting that changed before the page existed
    // never reached its reels.
    if (PlayerWindowView* wheels = player()) {
        const std::array<WheelPicker*, 3> columns{wheels->groupWheel(), wheels->collectionWheel(),
                                                  wheels->songWheel()};
        for (int i = 0; i < 3; ++i) {
            view_->reel(i)->picker()->setUsesSystemMomentum(columns.at(static_cast<std::size_t>(i))->usesSystemMomentum());
        }
    }
    pages.showWelcome(view_);
    view_->present(pagePhase(flow_.phase()), flow_.message());
    resizePanel(pageHeight);
}

// The order of the branches is the priority: the About card hides an import form, which hides the
// management form, and the welcome phase counts only when none of them is open. The player comes
// last.
void WelcomeHandling::prepareWelcomePresentation()
{
    PlayerPresentationView* pages = container();
    if (!pages) {
        return;
    }
    if (ProductAboutView* about = s_.about ? s_.about() : nullptr) {
        pages->showAbout(about);
        resizePanel(aboutHeight);
    } else if (SourceFormPageView* form = s_.importPage ? s_.importPage() : nullptr) {
        pages->showImport(form);
        resizePanel(pageHeight);
    } else if (SourceFormPageView* management = s_.managementPage ? s_.managementPage() : nullptr) {
        pages->showManagement(management);
        resizePanel(pageHeight);
    } else if (flow_.phase() != Phase::player) {
        showWelcomePage(*pages);
    } else {
        // Called without a check because container() found the pages through this same function,
        // so a panel exists.
        PlayerPanel* panel = s_.panel();
        AppearanceProvider* appearance = s_.appearance ? s_.appearance() : nullptr;
        // Read before showPlayer() changes the page; both the animation and the focus move below
        // depend on where the panel came from.
        const bool fromWelcome = pages->page() == PlayerPresentationView::Page::welcome;
        const bool animated = fromWelcome && panel->isVisible() && !(appearance && appearance->reduceMotion());
        std::weak_ptr<bool> alive = alive_;
        // The panel takes the player's height only in this callback. By then a form may have
        // opened or the phase may have left player, and resizing would give that page the wrong
        // height, so the conditions are asked again.
        pages->showPlayer(animated, [this, alive] {
            if (alive.expired() || flow_.phase() != Phase::player || (s_.importPage && s_.importPage()) ||
                (s_.managementPage && s_.managementPage())) {
                return;
            }
            resizePanel(s_.playerHeight ? s_.playerHeight() : pageHeight);
        });
        if (fromWelcome && pages->player()) {
            pages->player()->setFocus(Qt::OtherFocusReason);
        }
    }
    pages->update();
}

void WelcomeHandling::activateWelcomePresentation()
{
    PlayerPanel* panel = s_.panel ? s_.panel() : nullptr;
    if ((s_.about && s_.about()) || (s_.importPage && s_.importPage()) ||
        (s_.managementPage && s_.managementPage()) || !panel || !panel->isVisible() || !view_) {
        return;
    }
    switch (flow_.phase()) {
    case Phase::welcome:
        view_->playIntroIfNeeded();
        break;
    case Phase::ready:
        // The flow notifies synchronously, so the reveal is started by the nested call through the
        // revealing case. Code added after this line would run with the phase possibly changed
        // again.
        flow_.setPhase(Phase::revealing);
        break;
    case Phase::revealing: {
        std::weak_ptr<bool> alive = alive_;
        view_->reveal(welcomeRevealRows(), [this, alive] {
            // A playback command or hiding the panel may have ended the reveal already; the check
            // keeps a late completion from forcing the player over a newer phase such as
            // loadingCatalog.
            if (!alive.expired() && isRevealPhase(flow_.phase())) {
                flow_.setPhase(Phase::player);
            }
        });
        break;
    }
    default:
        break;
    }
}

// Gives three lists in the order group, collection, song. A wheel without titles or selection
// contributes an empty list, so the positions still match the reels; without a player view the
// outer list itself is empty.
std::vector<QStringList> WelcomeHandling::welcomeRevealRows() const
{
    std::vector<QStringList> rows;
    PlayerWindowView* wheels = player();
    if (!wheels) {
        return rows;
    }
    for (WheelPicker* wheel : {wheels->groupWheel(), wheels->collectionWheel(), wheels->songWheel()}) {
        const QStringList& shown = wheel->displayValues();
        const std::vector<QString> titles(shown.begin(), shown.end());
        const auto selected = wheel->visibleSelectedIndex();
        // The namespace is needed: inside this method the plain name finds the member, which hides
        // the free function.
        const auto revealed = ferrotune::welcomeRevealRows(
            titles, selected ? std::optional<int>(static_cast<int>(*selected)) : std::nullopt);
        rows.emplace_back(revealed.begin(), revealed.end());
    }
    return rows;
}

// A result is taken only in loadingCatalog and after loading has ended, so calling this on other
// state changes is harmless to the phase.
void WelcomeHandling::reconcileWelcomeCatalog()
{
    const BrowsingState* state = s_.browsing ? s_.browsing() : nullptr;
    if (flow_.phase() != Phase::loadingCatalog || !state || state->isLoading) {
        return;
    }
    // The order matters: hasCollection() and hasSong() are asked before the song is indexed. The
    // provider comparison keeps songs of a previously active provider from counting as the new
    // catalogue.
    const bool ready = s_.catalog.isConfigured() && state->hasCollection() && state->hasSong() &&
                       state->songs.at(static_cast<std::size_t>(state->songIndex)).identity.platformID() ==
                           s_.catalog.descriptor().id;
    if (ready) {
        flow_.catalogReady();
    } else {
        flow_.catalogUnavailable();
    }
}

// Rejected commands, and commands other than the four named here, leave the welcome page and its
// animation as they are.
void WelcomeHandling::settleWelcomeForPlaybackCommand(const PlaybackCommand& command,
                                                      const PlaybackCommandResult& result)
{
    const bool leaves = command.is<PlaybackCommand::Play>() || command.is<PlaybackCommand::TogglePlayPause>() ||
                        command.is<PlaybackCommand::Next>() || command.is<PlaybackCommand::Previous>();
    if (!result.isAccepted() || !isRevealPhase(flow_.phase()) || !leaves) {
        return;
    }
    if (view_) {
        view_->stopAnimation(false);
    }
    // Asked again because the call into the page may have changed the phase; if it is already
    // player, a second notification is avoided.
    if (isRevealPhase(flow_.phase())) {
        flow_.setPhase(Phase::player);
    }
}

void WelcomeHandling::performWelcomePrimaryAction()
{
    switch (flow_.phase()) {
    case Phase::welcome:
        // Any stored connection, even an inactive one, leads to management, where it can be dealt
        // with; only an empty or unreadable registry leads to the import form.
        if (registryHasConnections(false)) {
            if (s_.presentManagement) {
                s_.presentManagement();
            }
        } else if (!s_.selfCheck && !(s_.isAttemptRunning && s_.isAttemptRunning()) && s_.presentImport) {
            s_.presentImport();
        }
        break;
    case Phase::catalogUnavailable: {
        // Moves to loadingCatalog before the retry starts. The flow accepts a ready or unavailable
        // result only in that phase, so one that came back synchronously would otherwise be
        // dropped.
        flow_.retryCatalog();
        PlayerWindowView* wheels = player();
        // A configured catalogue only needs its load repeated through the player's retry. Without
        // one, or without that handler, the source is connected again.
        if (s_.catalog.isConfigured() && wheels && wheels->onRetry) {
            wheels->onRetry();
        } else if (s_.reconnect) {
            s_.reconnect();
        }
        break;
    }
    default:
        break;
    }
}

void WelcomeHandling::dropAboutCard()
{
    if (s_.dropAbout) {
        s_.dropAbout();
    }
}

void WelcomeHandling::focusWelcomeOrPlayer()
{
    if (!s_.panel || !s_.panel()) {
        return;
    }
    if (flow_.phase() != Phase::player) {
        if (view_) {
            view_->primaryButton()->setFocus(Qt::OtherFocusReason);
        }
    } else if (s_.focusPlayer) {
        s_.focusPlayer();
    }
}

// The transition and the animation are brought to their end first, and a phase still at revealing
// afterwards is then set to player. Ready is left alone, so the reveal can still start when the
// panel is next presented.
void WelcomeHandling::welcomePanelHidden()
{
    dropAboutCard();
    if (s_.formsPanelHidden) {
        s_.formsPanelHidden();
    }
    if (PlayerPresentationView* pages = container()) {
        pages->finishPlayerTransition();
    }
    if (view_) {
        view_->stopAnimation(true);
        view_->forgetIntro();
    }
    if (flow_.phase() == Phase::revealing) {
        flow_.setPhase(Phase::player);
    }
}

void WelcomeHandling::beginCatalogLoad()
{
    if (flow_.phase() == Phase::player) {
        return;
    }
    // Stopped before the flow moves, because the move presents the new phase at once on a visible
    // panel.
    if (view_) {
        view_->stopAnimation(false);
    }
    flow_.beginCatalogLoad();
}

// Without a page there is nothing to set; showWelcomePage() reads the current setting from the
// player's wheels later.
void WelcomeHandling::setUsesSystemMomentum(bool uses)
{
    if (!view_) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        view_->reel(i)->picker()->setUsesSystemMomentum(uses);
    }
}

} // namespace ferrotune
