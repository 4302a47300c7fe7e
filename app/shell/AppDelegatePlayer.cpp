// The player's side of the application object: the engine, the panel around
// the player view, browsing and listening, and the wiring of the view's, the
// wheels' and the engine's callbacks.

#include <app/shell/AppDelegate.h>

#include <app/browsing/PlayerArtworkFetch.h>
#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <app/browsing/ListeningFacts.h>
#include <app/keyboard/KeyboardDispatch.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/PlayerLayout.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/nowplaying/SystemNowPlayingController.h>
#include <app/shell/Logging.h>
#include <app/shell/PanelPresentation.h>
#include <app/sources/SourcePages.h>
#include <app/sources/WelcomeHandling.h>
#include <app/shell/StatusItem.h>
#include <app/shell/WheelBindings.h>
#include <app/texts/ShellTexts.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/media/MediaPlayer.h>
#include <platform/preferences/PreferencesStore.h>

#include <QGuiApplication>

#include <array>
#include <cstdio>

namespace ferrotune {

// Puts the UTC time, the line and a newline into one UTF-8 buffer and writes it whole. The flush
// matters when stdout is a pipe or file: stdio would otherwise hold the line back, and it would be
// lost if the process ended abnormally.
void writeSmokeLine(const QString& line)
{
    const QByteArray text =
        (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

// Null until buildPanel has run. The panel stays owned by panel_, so the caller must not delete
// it.
QWidget* AppDelegate::panelWindow() const
{
    return panel_.get();
}

PlayerWindowView* AppDelegate::windowView() const
{
    return windowView_.data();
}

bool AppDelegate::isPanelPinned() const
{
    return panel_ && panel_->isPinned();
}

// Builds the engine and the preloader from one set of player options, so preloaded audio goes to
// the same output as the playing song. The defaults store comes first because Playback is handed
// the store itself. catalog_ must already be set, as the resolver captures its raw pointer here.
void AppDelegate::buildPlayback()
{
    playbackDefaults_ = libraryDefaults();
    // The output named in FERROTUNE_AUDIO_OUTPUT, if any. A muted self-check
    // is heard by nobody: it plays in real time without a sound device, which
    // the test desktops do not have.
    MediaPlayerOptions output = programPlayerOptions();
    // An output named explicitly wins even in a muted self-check, and muting outside a self-check
    // leaves the output as it was.
    if (output.audioOutput.isEmpty() && options_.anySelfCheckMode() && options_.muted) {
        output.audioOutput = QStringLiteral("null");
    }
    playback_ = std::make_unique<Playback>(*playbackDefaults_, output);
    LibraryService* catalog = catalog_.get();
    // The library outlives the preloader: both belong to this object, the
    // library declared first.
    audioPreloader_ = std::make_unique<PlaybackPreloader>(
        [catalog](Song song, std::stop_token stop) { return catalog->resolveMedia(std::move(song), std::move(stop)); },
        [output] { return makeMediaPlayer(output); });
}

// Creates the view, places it in the panel and registers the panel with presentation_, which must
// therefore exist already. Run it before buildListening and bindPlayerView, since both dereference
// windowView_ without a check. The layout's closures look up the panel and the welcome phase when
// they are called, so layout_ needs no notice when the page changes.
void AppDelegate::buildPanel()
{
    AppearanceProvider& appearance = desktopAppearance();
    auto* view = new PlayerWindowView(WheelEnvironment{&Clock::system(), &Scheduler::qt(), &appearance, {}});
    windowView_ = view;
    view->setVocabulary(vocabulary_);
    view->setArtworkFetch(playerArtworkFetch());
    panel_ = std::make_unique<PlayerPanel>(appearance);
    panel_->installPlayer(view);
    const QString displayName = QGuiApplication::applicationDisplayName();
    panel_->setWindowTitle(displayName.isEmpty() ? texts::shell::productName() : displayName);
    panel_->setAccessibleName(texts::shell::panelAccessibleName());
    panel_->setMouseTracking(true);

    QPointer<AppDelegate> self(this);
    PresentedPanel presented;
    presented.window = panel_.get();
    // These callbacks hold the application object weakly and look at panel_ again on each call, so
    // a late one answers "not pinned" or does nothing.
    presented.isPinned = [self] { return self && self->isPanelPinned(); };
    presented.orderOut = [self] {
        if (self && self->panel_) {
            self->panel_->orderOut();
        }
    };
    presentation_->setPanel(std::move(presented));
    // The panel changes its height with the layout only on the player page.
    layout_ = std::make_unique<PlayerLayout>(PlayerLayout::Sources{
        *view, [self]() -> QWidget* { return self ? self->panel_.get() : nullptr; },
        [self] { return self && self->welcome_->flow().phase() == SourceWelcomeFlow::Phase::player; }});
}

// Without a layout, that is before buildPanel, the request is dropped and not kept for later.
void AppDelegate::setLayout(bool expanded)
{
    if (layout_) {
        layout_->setLayout(expanded);
    }
}

// Creates the listening session, then joins it to the sources, the welcome and the system's
// now-playing display. The catalogue, engine, preloader and view are dereferenced for the
// environment, so buildPlayback and buildPanel have to come first. So does buildWelcome, whose
// objects the links set here call without a check.
void AppDelegate::buildListening()
{
    QPointer<AppDelegate> self(this);
    ListeningSession::Environment environment{*catalog_,
                                              *playback_,
                                              *audioPreloader_,
                                              *windowView_,
                                              Clock::system(),
                                              Scheduler::qt(),
                                              [self] { return self ? self->libraryDefaults() : standardDefaults(); },
                                              [self](const QString& text) {
                                                  // Without a status item the text is simply dropped.
                                                  if (self && self->presentation_->statusItem()) {
                                                      self->presentation_->statusItem()->setToolTip(text);
                                                  }
                                              },
                                              selfCheck_ ? selfCheck_->listeningTrace() : ListeningTrace{},
                                              options_.smokeMode,
                                              options_.anySelfCheckMode(),
                                              randomPicks_,
                                              // The session is a member: it never outlives this object.
                                              [this]() -> FavoritesStore& { return favorites(); }};
    listening_ = std::make_unique<ListeningSession>(std::move(environment));
    connectSourcesToBrowsing();
    // The link is set only if the controller already exists, so buildNowPlaying has to run before
    // buildListening for changes in the session to reach the system.
    if (nowPlaying_) {
        listening_->links().updateNowPlaying = [self] {
            if (self) {
                self->updateNowPlaying();
            }
        };
    }
}

// The controller can be built before the session because the sender looks up listening_ for each
// command. Until the session exists, commands are answered with a refusal.
void AppDelegate::buildNowPlaying()
{
    nowPlaying_ = std::make_unique<SystemNowPlayingController>(playbackCommandSender());
}

// Does nothing until the controller, the session and the engine all exist, so it may be called at
// any stage of the build.
void AppDelegate::updateNowPlaying()
{
    if (nowPlaying_ && listening_ && playback_) {
        nowPlaying_->update(*playback_, listening_->commands().controller(), listening_->facts().selectedBookmark());
    }
}

// Connects the wheels and the view's buttons to the session. It needs both buildPanel and
// buildListening behind it: the view is dereferenced at the top and the session at the end,
// neither with a check.
void AppDelegate::bindPlayerView()
{
    QPointer<AppDelegate> self(this);
    PlayerWindowView& view = *windowView_;
    // Turns a ListeningSession method into a callback that finds the session anew on each call and
    // does nothing if it is gone. The generic arguments let one helper serve methods with
    // different parameters. Any result of the method is discarded, so it does not suit a callback
    // that must answer something.
    auto forward = [self](auto operation) {
        return [self, operation](auto... arguments) {
            if (self && self->listening_) {
                ((*self->listening_).*operation)(arguments...);
            }
        };
    };
    WheelActions actions;
    // The keyboard dispatch is looked up when the callback runs, so it may be built after the
    // wheels are bound.
    actions.focusKeyboardColumn = [self](CatalogColumn column, bool showIndicator) {
        if (self && self->keyboard_) {
            self->keyboard_->focusKeyboardColumn(column, showIndicator);
        }
    };
    actions.beginBrowsing = forward(&ListeningSession::beginBrowsing);
    actions.cancelPendingPlayback = forward(&ListeningSession::cancelPendingPlayback);
    actions.chooseGroup = forward(&ListeningSession::chooseGroup);
    actions.chooseCollection = forward(&ListeningSession::chooseCollection);
    actions.previewSong = forward(&ListeningSession::previewSong);
    actions.togglePlaybackLock = forward(&ListeningSession::togglePlaybackLock);
    actions.togglePlaybackExclusion = forward(&ListeningSession::togglePlaybackExclusion);
    actions.unlockPlayback = forward(&ListeningSession::unlockPlayback);
    bindWheelInteractions(*view.groupWheel(), *view.collectionWheel(), *view.songWheel(), actions);
    bindWheelCommits(*view.groupWheel(), *view.collectionWheel(), *view.songWheel(), actions);

    // Gives the wheels their first names. When the source changes, updateSourceLabels sets the
    // same three again, so a new column has to be added in both places.
    const BrowseColumns columns = catalog_->descriptor().columns;
    view.groupWheel()->setColumnName(columns.group);
    view.collectionWheel()->setColumnName(columns.collection);
    view.songWheel()->setColumnName(columns.track);

    view.onPin = [self] {
        if (self) {
            self->togglePlayerPin();
        }
    };
    view.onSetExpanded = [self](bool expanded) {
        if (self) {
            self->setLayout(expanded);
        }
    };
    view.onFavorite = [self] {
        if (self && self->listening_) {
            self->listening_->favorites().toggleFavorite();
        }
    };
    view.onScope = [self] {
        if (self && self->listening_) {
            self->listening_->policy().toggleScope();
        }
    };
    listening_->bindPlayerCallbacks();
}

// The choice is stored even when there is no view; the wheels are changed only if they exist now.
void AppDelegate::setWheelMomentum(bool enabled)
{
    usesSystemMomentum_ = enabled;
    if (!windowView_) {
        return;
    }
    for (WheelPicker* wheel : {windowView_->groupWheel(), windowView_->collectionWheel(), windowView_->songWheel()}) {
        wheel->setUsesSystemMomentum(enabled);
    }
}

void AppDelegate::focusPlayerPage()
{
    // An open source form takes the keyboard first; the player page gives it
    // to the song wheel, the column the keys start on.
    if (sourcePages_ && sourcePages_->focusOpenForm()) {
        return;
    }
    // A widget inside a hidden window does not count as visible, so the wheel is not asked to take
    // the focus while the panel is hidden.
    if (windowView_ && windowView_->isVisible()) {
        windowView_->songWheel()->setFocus(Qt::OtherFocusReason);
    }
}

void AppDelegate::loadGroups()
{
    if (listening_) {
        listening_->loadGroups();
    }
}

// A command can come from outside the panel before the session exists, so that case gets a proper
// refusal as its result.
PlaybackCommandResult AppDelegate::sendPlaybackCommand(const PlaybackCommand& command)
{
    if (!listening_) {
        qCInfo(lcAppShell) << "a playback command arrived before the player was built; refused";
        return PlaybackCommandResult::unavailable(PlaybackCommandRejection::noContent);
    }
    return listening_->sendPlaybackCommand(command);
}

// The returned function may outlive this object. It then gives the same noContent refusal as a
// command that arrives before the session is built.
std::function<PlaybackCommandResult(const PlaybackCommand&)> AppDelegate::playbackCommandSender()
{
    QPointer<AppDelegate> self(this);
    return [self](const PlaybackCommand& command) {
        return self ? self->sendPlaybackCommand(command)
                    : PlaybackCommandResult::unavailable(PlaybackCommandRejection::noContent);
    };
}

} // namespace ferrotune
