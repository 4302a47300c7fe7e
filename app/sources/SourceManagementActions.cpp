/*
 * Carries out what the user asks for on the management page, as direct registry writes or as
 * connection tests. Name-only edits and deletions are written at once; other saves, and the
 * activation of a connection that is not yet active, go to the connector's testAndSave() with a
 * persist step and callbacks for start, success and failure. The list is not cached here: the
 * registry is read again through defaults_ when it is needed, and the page is asked for through a
 * hook because it can close at any time. Errors end as a notice on the page, and finished changes
 * close it through dismiss.
 */
#include <app/sources/SourceManagementActions.h>

#include <app/sources/Logging.h>
#include <app/sources/SourceConnector.h>
#include <app/sources/SourceWelcomeFlow.h>
#include <app/texts/SourceTexts.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/async/Cancellation.h>

namespace ferrotune {
namespace {

namespace t = texts::sources;

// The user's message of an error: the store's own, else the fallback.
QString messageOf(const std::exception_ptr& error, const QString& fallback)
{
    try {
        // Rethrowing is the way to find the type behind an exception_ptr, so error must not be
        // null. Whatever is not a store error, even if it does not derive from std::exception,
        // ends in the fallback.
        std::rethrow_exception(error);
    } catch (const SourceConnectionStoreError& failure) {
        return failure.description();
    } catch (...) {
        return fallback;
    }
}

} // namespace

// The connector, the credential store and the flow are kept by reference and must outlive this
// object. defaults is a factory that is called for each access. The page and dismiss hooks are
// called unchecked and must be set; the other three may be empty.
SourceManagementActions::SourceManagementActions(SourceConnector& connector, CredentialStore& credentials,
                                                 std::function<std::unique_ptr<PreferencesStore>()> defaults,
                                                 SourceWelcomeFlow& flow, Hooks hooks)
    : connector_(connector), credentials_(credentials), defaults_(std::move(defaults)), flow_(flow),
      hooks_(std::move(hooks))
{
}

std::vector<SourceListEntry> SourceManagementActions::listEntries(const SourceConnectionRegistry& registry)
{
    std::vector<SourceListEntry> entries;
    entries.reserve(registry.entries.size());
    for (const auto& entry : registry.entries) {
        // With no active connection, activeID is empty and compares unequal to each id, so no
        // entry is marked active.
        entries.push_back({entry.id, entry.title(), entry.endpoint, registry.activeID == entry.id});
    }
    return entries;
}

void SourceManagementActions::showNotice(const QString& text)
{
    // A notice also ends the busy state. Without an open page the text is dropped.
    if (SourceManagementView* page = hooks_.page()) {
        page->isBusy = false;
        page->errorVisible = true;
        page->notice = text;
        page->render();
    }
}

void SourceManagementActions::setBusy()
{
    // Nothing here ends the busy state again: on failure the attempt's failed callback does so, on
    // success the page is closed.
    if (SourceManagementView* page = hooks_.page()) {
        page->isBusy = true;
        page->errorVisible = false;
        page->notice = t::connecting();
        page->render();
    }
}

void SourceManagementActions::reload()
{
    SourceManagementView* page = hooks_.page();
    if (!page) {
        return;
    }
    try {
        // If the registry cannot be read, update() is not reached and the page keeps the entries
        // it had, with the notice added.
        page->update(listEntries(SourceConnectionStore::registry(*defaults_())));
    } catch (const std::exception& error) {
        qCWarning(lcAppSourcesManagement) << "the connection list cannot be read:" << error.what();
        showNotice(t::registryUnreadable());
    }
}

void SourceManagementActions::edit(const QString& id)
{
    SourceManagementView* page = hooks_.page();
    if (connector_.isAttemptRunning() || !page) {
        return;
    }
    const auto& entries = page->entries();
    // The id is looked up in the page's own list, not in the registry. An unknown id is ignored.
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    if (found == entries.end()) {
        return;
    }
    try {
        // Tokens are found by endpoint, not by entry id. A missing token opens the form with an
        // empty field and no notice; one that cannot be read does the same and then shows the
        // notice.
        const auto token = SourceConnectionStore::credential(credentials_, found->endpoint);
        page->beginEditing(id, token.value_or(QString()));
    } catch (const std::exception& error) {
        qCWarning(lcAppSourcesManagement) << "the token to edit cannot be read:" << error.what();
        page->beginEditing(id, QString());
        showNotice(t::credentialUnreadable());
    }
}

void SourceManagementActions::save(const std::optional<QString>& id, const QString& name, const QString& endpoint,
                                   const QString& token, std::shared_ptr<ProviderService> service)
{
    // A QPointer, because the callbacks below outlast this call and the page may be deleted before
    // they run.
    QPointer<SourceManagementView> page = hooks_.page();
    if (connector_.isAttemptRunning() || !page) {
        return;
    }
    QString validName;
    std::optional<SourceConnectionConfiguration> configuration;
    // The list as it stood when the user pressed save. The persist step compares the registry with
    // it after the test.
    SourceConnectionRegistry captured;
    try {
        validName = SourceConnectionStore::validatedName(name);
        configuration = SourceImportInput::configuration(endpoint, token);
        captured = SourceConnectionStore::registry(*defaults_());
        const QString newEndpoint = SourceConnectionStore::endpoint(*configuration);
        for (const auto& entry : captured.entries) {
            // An edited entry may keep its own address. If A uses address X, saving B with X fails
            // because the ids differ, and so does a new connection with X, which has no id; saving
            // A with X passes.
            if (entry.endpoint == newEndpoint && (!id || entry.id != *id)) {
                throw SourceConnectionStoreError(SourceConnectionStoreError::Kind::duplicateAddress);
            }
        }
        if (id) {
            const SourceConnectionRegistry::Entry* edited = captured.entry(*id);
            // The entry was deleted from the registry after the form had opened.
            if (!edited) {
                throw SourceConnectionStoreError(SourceConnectionStoreError::Kind::registry);
            }
            if (edited->endpoint == newEndpoint) {
                std::optional<QString> stored;
                try {
                    // A read error stays inside this inner try, so it leads to a test and not to
                    // the error notice.
                    stored = SourceConnectionStore::credential(credentials_, edited->endpoint);
                } catch (const std::exception& error) {
                    qCInfo(lcAppSourcesManagement)
                        << "the stored token cannot be read; the edit is tested:" << error.what();
                }
                // An empty optional never equals a token, not even an empty one. A missing or
                // unreadable stored token therefore always goes on to the test.
                if (stored == token) {
                    // Only the name changed: no test, the connection runs on.
                    SourceConnectionStore::rename(*id, validName, *defaults_());
                    hooks_.dismiss();
                    return;
                }
            }
        }
    } catch (...) {
        showNotice(messageOf(std::current_exception(), t::checkNameAddressAndCredential()));
        return;
    }

    // True for a new connection and for the active one. With B active, editing A gives false, so
    // success then leaves the welcome flow alone.
    const bool replaces = !id || (captured.activeID && *captured.activeID == *id);
    // The persist step gets its own copies and a pointer to the credential store in place of this
    // object.
    CredentialStore* credentials = &credentials_;
    const auto defaults = defaults_;
    const auto currentPage = hooks_.page;
    SourceConnector::Persist persist =
        SourceConnector::synchronous([page, currentPage, captured, id, validName, credentials,
                                      defaults](const SourceConnectionConfiguration& tested, PreferencesStore& store) {
            // The page closed or the list changed meanwhile: this save is void.
            if (!page || currentPage() != page.data()) {
                throw CancellationError{};
            }
            // The duplicate check and the replaces flag were worked out from the captured list. If
            // the entries or the active id differ now, those answers may no longer hold, so
            // nothing is written.
            const SourceConnectionRegistry now = SourceConnectionStore::registry(*defaults());
            if (now.entries != captured.entries || now.activeID != captured.activeID) {
                throw CancellationError{};
            }
            const SourceCredentialAccess access = SourceCredentialAccess::of(*credentials);
            SourceConnectionStore::saveManaged(tested, id, validName, store, access);
        });
    SourceConnectionAttempt attempt;
    attempt.replaceSource = replaces;
    attempt.showsProgress = false;
    attempt.started = [this] { setBusy(); };
    attempt.succeeded = [this, replaces] {
        if (replaces) {
            flow_.importSucceeded();
            if (hooks_.prepareWelcomePresentation) {
                hooks_.prepareWelcomePresentation();
            }
        }
        hooks_.dismiss();
    };
    // Reports to the page that started the save, not to the one the hook would return now.
    // showNotice() would ask the hook.
    attempt.failed = [page](const std::exception_ptr& error) {
        if (page) {
            page->isBusy = false;
            page->errorVisible = true;
            page->notice = messageOf(error, t::connectionFailedRetry());
            page->render();
        }
    };
    // configuration has a value here: the try block either filled it or left the method.
    connector_.testAndSave(*configuration, std::move(service), std::move(persist), std::move(attempt));
}

void SourceManagementActions::activate(const QString& id, std::shared_ptr<ProviderService> service)
{
    if (connector_.isAttemptRunning() || (hooks_.importOpen && hooks_.importOpen())) {
        return;
    }
    SourceConnectionRegistry registry;
    try {
        registry = SourceConnectionStore::registry(*defaults_());
    } catch (const std::exception& error) {
        qCWarning(lcAppSourcesManagement) << "the connection list cannot be read:" << error.what();
        showNotice(t::cannotConnectReimport());
        return;
    }
    const SourceConnectionRegistry::Entry* entry = registry.entry(id);
    if (!entry) {
        return;
    }
    // The active connection needs no test, so choosing it just closes the page.
    if (registry.activeID == id) {
        hooks_.dismiss();
        return;
    }
    std::optional<SourceConnectionConfiguration> configuration;
    try {
        configuration =
            SourceConnectionStore::configuration(*entry, SourceCredentialAccess::of(credentials_).read);
    } catch (const std::exception& error) {
        qCWarning(lcAppSourcesManagement) << "the connection cannot be built:" << error.what();
        showNotice(t::cannotConnectReimport());
        return;
    }
    // No configuration without an exception is a case of its own, with its own notice about the
    // credential.
    if (!configuration) {
        showNotice(t::credentialUnavailable());
        return;
    }
    QPointer<SourceManagementView> page = hooks_.page();
    SourceConnectionAttempt attempt;
    attempt.started = [this] {
        setBusy();
        if (hooks_.stopWelcomeAnimation) {
            hooks_.stopWelcomeAnimation();
        }
        // From here the flow counts as importing. The two callbacks below must each end that
        // state, with importSucceeded() or importFailed().
        flow_.beginImport();
    };
    attempt.succeeded = [this] {
        flow_.importSucceeded();
        hooks_.dismiss();
        if (hooks_.prepareWelcomePresentation) {
            hooks_.prepareWelcomePresentation();
        }
    };
    attempt.failed = [this, page](const std::exception_ptr&) {
        if (page) {
            page->isBusy = false;
            page->errorVisible = true;
            page->notice = t::connectionFailedRetry();
            page->render();
        }
        flow_.importFailed();
    };
    connector_.testAndSave(
        *configuration, std::move(service),
        SourceConnector::synchronous([id](const SourceConnectionConfiguration&, PreferencesStore& store) {
            SourceConnectionStore::activate(id, store);
        }),
        std::move(attempt));
}

void SourceManagementActions::remove(const QString& id)
{
    if (connector_.isAttemptRunning() || (hooks_.importOpen && hooks_.importOpen())) {
        return;
    }
    bool wasActive = false;
    try {
        // The stored entry goes first. If that throws, the method returns before the reset below,
        // and a running connection is left as it was.
        wasActive = SourceConnectionStore::remove(id, *defaults_(), SourceCredentialAccess::of(credentials_));
    } catch (const std::exception& error) {
        qCWarning(lcAppSourcesManagement) << "a connection could not be deleted:" << error.what();
        showNotice(t::deleteFailed());
        return;
    }
    // Deleting an inactive connection touches neither the connector nor the welcome flow.
    if (wasActive) {
        connector_.resetForSourceConnectionChange();
        if (hooks_.stopWelcomeAnimation) {
            hooks_.stopWelcomeAnimation();
        }
        flow_.connectionRemoved();
    }
    hooks_.dismiss();
}

} // namespace ferrotune
