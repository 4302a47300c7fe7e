// The source side of the application object: the connector of the active
// source connection and how its steps reach the player (header, retry,
// browsing reset, group load), the import path and the provider choice.

#include <app/shell/AppDelegate.h>

#include <app/browsing/PlayerProjection.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/Logging.h>
#include <app/sources/SourceConnector.h>
#include <app/sources/SourcePages.h>
#include <app/sources/WelcomeHandling.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>
#include <io/artwork/ArtworkLoader.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/credentials/CredentialWriter.h>
#include <platform/credentials/SecretServiceCredentialStore.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Precondition.h>

#include <QThread>

namespace ferrotune {
namespace {

// Runs the operation on the listening session once the player exists.
template <typename Operation>
auto onListening(const QPointer<AppDelegate>& self, Operation operation)
{
    // The session is looked up on each call, so a callback made before buildListening, or after
    // the application object is gone, does nothing. The operation's result is dropped; host
    // callbacks that must return a value, such as isBusy, are therefore written out by hand.
    return [self, operation](auto&&... arguments) {
        if (self && self->listening()) {
            operation(*self->listening(), std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

// The catalogue refresh renews the manifest of the current service (nothing
// without a connection) and learns how the registry now lists the selected
// provider.
QCoro::Task<std::optional<CatalogRefresh::SelectedProvider>> refreshSource(QPointer<AppDelegate> self,
                                                                           std::stop_token stop)
{
    // Both parameters are taken by value because the coroutine can outlive its caller's frame. An
    // empty answer means that there is no connection or no selected provider.
    if (!self || !self->sources().service()) {
        co_return std::nullopt;
    }
    co_await self->sources().refreshDiscovery(self->sources().service(), stop);
    // The application object may have been destroyed during the wait. That ends as a cancellation,
    // because an empty answer would read as "no provider selected".
    if (!self) {
        throw CancellationError{};
    }
    const std::optional<QString>& id = self->sources().selectedProviderID();
    if (!id) {
        co_return std::nullopt;
    }
    const ProviderRegistry& registry = self->providers();
    // The factory captures copies of the registry and the identifier, although registry is a
    // reference here. It can thus run later, after the selection has changed or the connector has
    // gone.
    co_return CatalogRefresh::SelectedProvider{registry.descriptor(*id),
                                               [registry, id = *id] { return registry.makeProvider(id); }};
}

} // namespace

// Creates the credential store and its writer, then the connector with the host callbacks through
// which it reaches the player. It must run before buildWelcome, which dereferences all three. The
// callbacks look up their targets when called, so the session and the welcome can be built
// afterwards.
void AppDelegate::buildSourceConnector()
{
    // A self-check keeps its credentials in memory, so it neither reads nor changes those in the
    // user's secret service.
    if (options_.anySelfCheckMode()) {
        credentials_ = std::make_shared<InMemoryCredentialStore>();
    } else {
        credentials_ = std::make_shared<SecretServiceCredentialStore>();
    }
    // The writer shares the store that the connector uses, so both work on the same credentials.
    credentialWriter_ = std::make_unique<CredentialWriter>(credentials_);
    QPointer<AppDelegate> self(this);
    SourceConnector::Options sourceOptions;
    sourceOptions.selfCheck = options_.anySelfCheckMode();
    // With the application object gone, the caller gets an empty in-memory store and not a null
    // pointer, so it can use the result without a check.
    sourceOptions.defaults = [self]() -> std::unique_ptr<PreferencesStore> {
        return self ? self->libraryDefaults() : std::make_unique<InMemoryPreferencesStore>();
    };
    SourceConnectionHost host;
    host.updateSourceLabels = [self] {
        if (self) {
            self->updateSourceLabels();
        }
    };
    host.showStatus = onListening(self, [](ListeningSession& listening, const QString& text, bool error) {
        listening.projection().showSourceConnectionStatus(text, error);
    });
    host.showFailure = onListening(self, [](ListeningSession& listening, const std::exception_ptr& error) {
        listening.projection().showFailure(error);
    });
    // The connector names only the kind of retry; sourceRetry turns that into the action the
    // projection keeps. For example, Retry::reconnect becomes a closure that calls connect(false).
    host.setRetry = [self](SourceConnectionHost::Retry retry) {
        if (self && self->listening()) {
            self->listening()->projection().setRetry(self->sourceRetry(retry));
        }
    };
    host.setLoading = onListening(self, [](ListeningSession& listening, bool loading) {
        listening.state().isLoading = loading;
    });
    host.updateControls = onListening(self, [](ListeningSession& listening) { listening.updateControls(); });
    host.loadGroups = [self] {
        if (self) {
            self->loadGroups();
        }
    };
    host.discovered = [self] {
        if (self && self->selfCheck_) {
            self->selfCheck_->sourceDiscovered();
        }
    };
    // welcome_ is used without a check, so the connector must not ask for the welcome before
    // buildWelcome has finished.
    host.requireWelcome = [self] {
        if (self) {
            self->welcome_->requireSourceWelcomeIfNeeded();
        }
    };
    // Without a session nothing can be busy, so the answer is false.
    host.isBusy = [self] { return self && self->listening() && self->listening()->isBusy(); };
    // Clears what still depends on the provider being dropped: the automatic selection, the
    // prepared metadata, the playback requests and the loads. Work of a new kind that uses the
    // provider belongs in this list too.
    host.dropProviderWork = onListening(self, [](ListeningSession& listening) {
        listening.cancelAutomaticSelection();
        links::call(listening.links().invalidatePreparedMetadata);
        listening.requests().cancel();
        // A load of the provider that went would end in a cancellation that
        // is dropped: end it here, or the reels would stay locked.
        listening.stopLoads();
    });
    // Narrower than dropProviderWork: prepared metadata is invalidated, while requests and loads
    // are left alone.
    host.invalidatePreparedMetadata = onListening(
        self, [](ListeningSession& listening) { links::call(listening.links().invalidatePreparedMetadata); });
    host.restorePlayback = onListening(
        self, [](ListeningSession& listening, const QString& providerID) { listening.restoreLastPlayback(providerID); });
    // libraryDefaults returns a store that lives only until the end of the statement, so
    // restoreListeningPolicy has to read all it needs during the call and keep no reference. The
    // controls are updated afterwards so that they show the restored policy.
    host.restoreListeningPolicy = [self] {
        if (self && self->listening()) {
            self->listening()->policy().restoreListeningPolicy(*self->libraryDefaults());
            self->listening()->updateControls();
        }
    };
    host.resetForSourceChange = onListening(self, [](ListeningSession& listening) {
        listening.resetForSourceChange();
    });
    // The catalogue and the credential store are handed over as objects, not pointers, so both
    // must exist by now.
    sources_ = std::make_unique<SourceConnector>(*catalog_, *credentials_, std::move(sourceOptions), std::move(host));
}

// Builds the welcome and the source pages, which need each other. The welcome comes first and
// reaches the pages through closures that look up sourcePages_ when called; the pages can then
// take the finished welcome by reference. Some of those closures do not check sourcePages_, so
// they must not be called before this method ends.
void AppDelegate::buildWelcome()
{
    QPointer<AppDelegate> self(this);
    // The entries are matched to the fields of Sources by position. Several closures have the same
    // signature, such as the two that return a form page or the three that return nothing, so
    // swapping them would still compile.
    WelcomeHandling::Sources welcome{*catalog_,
                                     [self]() -> std::unique_ptr<PreferencesStore> {
                                         return self ? self->libraryDefaults()
                                                     : std::make_unique<InMemoryPreferencesStore>();
                                     },
                                     [self] { return self ? self->panel_.get() : nullptr; },
                                     [self] { return self ? self->appearance_.get() : nullptr; },
                                     [self]() -> const BrowsingState* {
                                         // This points at the session's own state and is not a
                                         // copy: it shows later changes and must not be kept
                                         // beyond the session.
                                         return self && self->listening_ ? &self->listening_->state() : nullptr;
                                     },
                                     [self]() -> ProductAboutView* { return self ? self->aboutView_.data() : nullptr; },
                                     [self]() -> SourceFormPageView* {
                                         return self && self->sourcePages_ ? self->sourcePages_->importView()
                                                                           : nullptr;
                                     },
                                     [self]() -> SourceFormPageView* {
                                         return self && self->sourcePages_ ? self->sourcePages_->managementView()
                                                                           : nullptr;
                                     },
                                     [self] {
                                         // The compact height applies only when a view exists and
                                         // is not expanded. Without a view the answer is the full
                                         // height.
                                         return self && self->windowView_ && !self->windowView_->isExpanded()
                                                    ? PlayerWindowView::compactHeight
                                                    : PlayerWindowView::fullHeight;
                                     },
                                     options_.anySelfCheckMode(),
                                     [self] { return self && self->sources_->isAttemptRunning(); },
                                     [self] {
                                         if (self) {
                                             self->sourcePages_->configureSourceConnection();
                                         }
                                     },
                                     [self] {
                                         if (self) {
                                             self->sourcePages_->presentSourceManagement();
                                         }
                                     },
                                     [self] {
                                         if (self) {
                                             self->sources_->connect(true);
                                         }
                                     }};
    welcome.dropAbout = [self] {
        if (self) {
            self->dropProductAbout();
        }
    };
    welcome.formsPanelHidden = [self] {
        if (self && self->sourcePages_) {
            self->sourcePages_->panelHidden();
        }
    };
    welcome.focusPlayer = [self] {
        if (self) {
            self->focusPlayerPage();
        }
    };
    welcome_ = std::make_unique<WelcomeHandling>(std::move(welcome));
    // The pages get the connector, the credentials and the writer as objects, which is why
    // buildSourceConnector has to come before this method.
    SourcePages::Sources pages{*sources_, *credentials_, *credentialWriter_, *welcome_};
    pages.defaults = [self]() -> std::unique_ptr<PreferencesStore> {
        return self ? self->libraryDefaults() : std::make_unique<InMemoryPreferencesStore>();
    };
    pages.appearance = [self] { return self ? self->appearance_.get() : nullptr; };
    // Null while there is no panel to hold the pages.
    pages.container = [self] { return self && self->panel_ ? self->panel_->presentation() : nullptr; };
    pages.showPlayer = [self] {
        if (self) {
            self->showPlayer();
        }
    };
    pages.updateHeader = onListening(self, [](ListeningSession& listening) { listening.updateHeader(); });
    pages.selfCheck = options_.anySelfCheckMode();
    sourcePages_ = std::make_unique<SourcePages>(std::move(pages));
}

// Lets catalogue loads, playback commands and the hiding of the panel move the welcome along. It
// dereferences listening_ and panel_ at once, so it runs from buildListening, after the session is
// created, and not from buildWelcome.
void AppDelegate::connectWelcomeToListening()
{
    QPointer<AppDelegate> self(this);
    PlayerLinks& links = listening_->links();
    links.beginWelcomeCatalogLoad = [self] {
        if (self) {
            self->welcome_->beginCatalogLoad();
        }
    };
    links.reconcileWelcomeCatalog = [self] {
        if (self) {
            self->welcome_->reconcileWelcomeCatalog();
        }
    };
    links.settleWelcomeForPlaybackCommand = [self](const PlaybackCommand& command,
                                                   const PlaybackCommandResult& result) {
        if (self) {
            self->welcome_->settleWelcomeForPlaybackCommand(command, result);
        }
    };
    // This assignment replaces any earlier handler, so further work on hiding has to be added
    // inside this closure.
    panel_->onHide = [self] {
        if (self) {
            self->welcome_->welcomePanelHidden();
        }
    };
}

// Returns an action to run later, not the outcome of a retry. Only reconnect tries the connection
// again; any other kind opens the connection form.
std::function<void()> AppDelegate::sourceRetry(SourceConnectionHost::Retry retry)
{
    QPointer<AppDelegate> self(this);
    if (retry == SourceConnectionHost::Retry::reconnect) {
        return [self] {
            if (self) {
                self->sources_->connect(false);
            }
        };
    }
    return [self] {
        if (self) {
            self->sourcePages_->configureSourceConnection();
        }
    };
}

// The registry belongs to the connector, so the reference is valid only as long as sources_, and
// buildSourceConnector must have run.
const ProviderRegistry& AppDelegate::providers() const
{
    return sources_->providers();
}

// Brings the artwork hosts and column names in line with the catalogue's current descriptor. Both
// the connector and the session call it. The artwork loader is configured before the view is
// checked, so it follows the source even when there is no player view.
void AppDelegate::updateSourceLabels()
{
    const ProviderDescriptor descriptor = catalog_->descriptor();
    ArtworkLoader::shared().configure(descriptor.artworkHosts);
    if (windowView_) {
        windowView_->groupWheel()->setColumnName(descriptor.columns.group);
        windowView_->collectionWheel()->setColumnName(descriptor.columns.collection);
        windowView_->songWheel()->setColumnName(descriptor.columns.track);
    }
}

// Called by buildListening once listening_ is set, as the session is used here without a check.
// The refresh closure passes the weak pointer into the coroutine, which checks it again after its
// wait.
void AppDelegate::connectSourcesToBrowsing()
{
    QPointer<AppDelegate> self(this);
    listening_->setSourceRefresh([self](std::stop_token stop) { return refreshSource(self, std::move(stop)); });
    listening_->links().updateSourceLabels = [self] {
        if (self) {
            self->updateSourceLabels();
        }
    };
    connectWelcomeToListening();
}

// Must be called on the main thread: the callbacks throughout this class test a QPointer before
// using the object, and that test is no protection against deletion on another thread.
void AppDelegate::selectProvider(const QString& providerID)
{
    precondition(QThread::currentThread() == thread(), "AppDelegate used off the main thread");
    sources_->selectProvider(providerID);
}

// The same thread rule applies here. sourcePages_ is used without a check, so buildWelcome must
// have run. The completion callback is moved on to the pages, which report the outcome.
void AppDelegate::testAndSaveSourceConnection(const SourceConnectionConfiguration& configuration,
                                              std::function<void(bool ok, const QString& message)> done)
{
    precondition(QThread::currentThread() == thread(), "AppDelegate used off the main thread");
    sourcePages_->testAndSave(configuration, std::move(done));
}

} // namespace ferrotune
