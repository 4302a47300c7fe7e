/*
 * Opens, fills, focuses and closes the import form and the management page, and runs the import's
 * connection attempt. Both forms are held by QPointer, which does not own them: on closing, the
 * pointer is cleared first and the page then goes to the container's detach(), or to deleteLater()
 * if there is no container. The management page's requests go to SourceManagementActions, which
 * reaches back through hooks set in the constructor. The callbacks made here that use this object
 * hold a weak reference to alive_ and do no work on it once that has expired. After a form opens
 * or closes, prepare() usually lets the welcome handling choose the page to show.
 */
#include <app/sources/SourcePages.h>

#include <app/sources/SourceConnectionStore.h>
#include <app/sources/WelcomeHandling.h>
#include <app/texts/SourceTexts.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/sources/SourceImportFields.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>

#include <QPushButton>

namespace ferrotune {

SourcePages::SourcePages(Sources sources) : s_(std::move(sources)), alive_(std::make_shared<bool>(true))
{
    SourceManagementActions::Hooks hooks;
    std::weak_ptr<bool> alive = alive_;
    hooks.page = [this, alive]() -> SourceManagementView* { return alive.expired() ? nullptr : management_.data(); };
    // An open import form blocks activating and deleting on the management page.
    hooks.importOpen = [this, alive] { return !alive.expired() && import_; };
    hooks.dismiss = [this, alive] {
        if (!alive.expired()) {
            dismissSourceManagement();
        }
    };
    hooks.stopWelcomeAnimation = [this, alive] {
        if (!alive.expired()) {
            stopWelcomeAnimation();
        }
    };
    hooks.prepareWelcomePresentation = [this, alive] {
        if (!alive.expired()) {
            prepare();
        }
    };
    actions_ = std::make_unique<SourceManagementActions>(s_.connector, s_.credentials, s_.defaults,
                                                         s_.welcome.flow(), std::move(hooks));
}

// Members are destroyed in reverse order of declaration, so alive_ goes first. A callback that
// fires while actions_ and the others are being destroyed already finds it expired.
SourcePages::~SourcePages() = default;

void SourcePages::stopWelcomeAnimation()
{
    if (SourceWelcomeView* page = s_.welcome.view()) {
        page->stopAnimation(false);
    }
}

void SourcePages::prepare()
{
    s_.welcome.prepareWelcomePresentation();
}

void SourcePages::configureSourceConnection()
{
    openInPanel(&SourcePages::presentSourceImport);
}

void SourcePages::manageSourceConnections()
{
    openInPanel(&SourcePages::presentSourceManagement);
}

void SourcePages::openInPanel(void (SourcePages::*present)())
{
    // Both menu entries pass through here, so the rule is kept in one place. The present methods
    // do not check it themselves.
    if (s_.selfCheck || s_.connector.isAttemptRunning()) {
        return;
    }
    (this->*present)();
    // Called even when the form was already open and the present step returned early, so the
    // request still brings the player up.
    if (s_.showPlayer) {
        s_.showPlayer();
    }
}

void SourcePages::presentSourceImport()
{
    AppearanceProvider* appearance = s_.appearance ? s_.appearance() : nullptr;
    // A form that is already open is kept with what was typed in it.
    if (import_ || !appearance) {
        return;
    }
    s_.welcome.dropAboutCard();
    stopWelcomeAnimation();
    import_ = new SourceImportView(*appearance);
    import_->resize(SourceImportView::pageWidth, SourceImportView::pageHeight);
    // The draft is used once. A later cancel stores a new one.
    if (draft_) {
        import_->restore(*draft_);
        draft_.reset();
    }
    std::weak_ptr<bool> alive = alive_;
    import_->onCancel = [this, alive] {
        if (!alive.expired()) {
            dismissSourceImport(true, true);
        }
    };
    import_->onSubmit = [this, alive] {
        if (!alive.expired()) {
            submitImport();
        }
    };
    // The welcome handling puts the page in place before the keyboard goes to its field.
    prepare();
    if (QWidget* field = import_->initialField()) {
        field->setFocus(Qt::OtherFocusReason);
    }
}

void SourcePages::submitImport()
{
    if (!import_) {
        return;
    }
    const SourceImportView::Draft typed = import_->draft();
    try {
        // configuration() throws on bad input before an attempt exists, and the handlers below
        // show that on the form. A failed connection is reported later, through the failed
        // callback in testAndSave().
        testAndSave(SourceImportInput::configuration(typed.endpoint, typed.credential));
    } catch (const SourceConnectionStoreError& error) {
        import_->setConnecting(false);
        import_->showStatus(error.description());
    } catch (const std::exception&) {
        import_->setConnecting(false);
        import_->showStatus(texts::sources::checkAddressAndCredential());
    }
}

void SourcePages::dismissSourceImport(bool cancelPending, bool updatePresentation)
{
    if (!import_) {
        return;
    }
    if (cancelPending) {
        cancelSourceConnectionAttempt();
        // The order matters: suspendEditing() commits the text still being typed, draft() then
        // reads it, and detachImportPage() further down clears the sensitive input.
        import_->suspendEditing();
        draft_ = import_->draft();
    } else {
        // Reached after a successful import, where keeping the draft would also keep the typed
        // credential in memory.
        draft_.reset();
    }
    detachImportPage();
    if (cancelPending) {
        s_.welcome.flow().cancelImport();
    }
    if (updatePresentation) {
        prepare();
        PlayerPresentationView* pages = s_.container ? s_.container() : nullptr;
        // Focus moves only while the container is visible, so a form closed behind a hidden panel
        // does not take the keyboard.
        if (pages && pages->isVisible()) {
            focusPresentedPage();
        }
    }
}

void SourcePages::presentSourceManagement()
{
    AppearanceProvider* appearance = s_.appearance ? s_.appearance() : nullptr;
    if (!appearance) {
        return;
    }
    s_.welcome.dropAboutCard();
    // An open page is reused, and its callbacks are set once, on creation. Reload, prepare and
    // focus below run in both cases.
    if (!management_) {
        management_ = new SourceManagementView(*appearance);
        management_->resize(SourceImportView::pageWidth, SourceImportView::pageHeight);
        std::weak_ptr<bool> alive = alive_;
        // The raw pointer is valid as long as alive has not expired, since alive_ is destroyed
        // before actions_.
        SourceManagementActions* actions = actions_.get();
        management_->onDone = [this, alive] {
            if (!alive.expired()) {
                dismissSourceManagement();
            }
        };
        management_->onEdit = [actions, alive](const QString& id) {
            if (!alive.expired()) {
                actions->edit(id);
            }
        };
        management_->onActivate = [actions, alive](const QString& id) {
            if (!alive.expired()) {
                actions->activate(id);
            }
        };
        management_->onDelete = [actions, alive](const QString& id) {
            if (!alive.expired()) {
                actions->remove(id);
            }
        };
        management_->onSave = [actions, alive](const std::optional<QString>& id, const QString& name,
                                               const QString& endpoint, const QString& credential) {
            if (!alive.expired()) {
                actions->save(id, name, endpoint, credential);
            }
        };
    }
    stopWelcomeAnimation();
    // The list is filled before prepare() shows the page.
    actions_->reload();
    prepare();
    focusOpenForm();
}

void SourcePages::dismissSourceManagement()
{
    // While the import form is open the management page stays, so a caller that closes both must
    // close the import form first.
    if (!management_ || import_) {
        return;
    }
    if (s_.connector.isAttemptRunning()) {
        cancelSourceConnectionAttempt();
    }
    management_->clearFields();
    SourceManagementView* page = management_;
    // From here the page hook answers null. A managed save that is still pending then throws
    // CancellationError in its persist step and writes nothing.
    management_ = nullptr;
    if (PlayerPresentationView* pages = s_.container ? s_.container() : nullptr) {
        pages->detach(page);
    } else {
        // Deletion is deferred because this can run inside the page's own onDone callback, which
        // must not be destroyed while it executes.
        page->deleteLater();
    }
    prepare();
    s_.welcome.activateWelcomePresentation();
    focusPresentedPage();
}

void SourcePages::testAndSave(const SourceConnectionConfiguration& configuration,
                              std::function<void(bool ok, const QString& message)> done)
{
    std::weak_ptr<bool> alive = alive_;
    SourceConnectionAttempt attempt;
    attempt.started = [this, alive] {
        if (alive.expired()) {
            return;
        }
        if (import_) {
            import_->setConnecting(true);
        }
        // The management page may be open as well, so it shows the progress of an import it did
        // not start.
        showManagementNotice(true, false, texts::sources::connecting());
        stopWelcomeAnimation();
        s_.welcome.flow().beginImport();
    };
    attempt.succeeded = [this, alive, done] {
        if (!alive.expired()) {
            showManagementNotice(false, false, QString());
            actions_->reload();
            // The import form closes before dismissSourceManagement(), which would otherwise
            // return without doing anything. Neither flag is set: there is nothing to cancel, and
            // prepare() follows at the end.
            dismissSourceImport(false, false);
            s_.welcome.flow().importSucceeded();
            dismissSourceManagement();
            prepare();
        }
        // done is called even if this object is gone, so the caller gets its answer either way.
        if (done) {
            done(true, QString());
        }
    };
    // The succeeded callback above has already copied done, so it can be moved here. Swapping the
    // two blocks would leave succeeded with a moved-from function.
    attempt.failed = [this, alive, done = std::move(done)](const std::exception_ptr& error) {
        const QString message = importFailureMessage(error);
        if (!alive.expired()) {
            // The management page gets the general text, while the import form and done get the
            // message made from the error.
            showManagementNotice(false, true, texts::sources::connectionFailedRetry());
            s_.welcome.flow().importFailed();
            if (import_) {
                import_->setConnecting(false);
                import_->showStatus(message);
            }
        }
        if (done) {
            done(false, message);
        }
    };
    CredentialWriter* writer = &s_.credentialWriter;
    s_.connector.testAndSave(
        configuration, nullptr,
        [writer](const SourceConnectionConfiguration& tested, PreferencesStore& defaults) {
            return SourceConnectionStore::save(tested, defaults, SourceConnectionStore::writingBehind(*writer));
        },
        std::move(attempt));
}

void SourcePages::showManagementNotice(bool busy, bool error, const QString& text)
{
    if (management_) {
        management_->isBusy = busy;
        management_->errorVisible = error;
        management_->notice = text;
        management_->render();
    }
}

void SourcePages::cancelSourceConnectionAttempt()
{
    // dismissSourceImport() calls this without asking whether an attempt is running, so the steps
    // here must also work when there is none.
    s_.connector.cancelAttempt();
    showManagementNotice(false, false, QString());
    s_.welcome.flow().cancelImport();
    if (s_.connector.service() && s_.updateHeader) {
        s_.updateHeader();
    }
}

void SourcePages::panelHidden()
{
    if (management_) {
        if (management_->page().isForm()) {
            management_->suspendEditing();
        } else {
            // Has no effect while the import form is open, so a list behind that form survives the
            // hiding of the panel.
            dismissSourceManagement();
        }
    }
    if (import_) {
        import_->suspendEditing();
    }
}

bool SourcePages::focusOpenForm()
{
    QWidget* target = nullptr;
    // The import form comes first when both forms are open.
    if (import_) {
        target = import_->initialField();
    } else if (management_) {
        using Kind = SourceManagementView::Page::Kind;
        switch (management_->page().kind) {
        case Kind::adding:
        case Kind::editing:
            // Without a remembered field the name field is used. The casts give both branches the
            // same type.
            target = management_->focusedField() ? static_cast<QWidget*>(management_->focusedField())
                                                 : static_cast<QWidget*>(management_->nameField());
            break;
        case Kind::deleting:
            target = management_->cancelButton();
            break;
        case Kind::list:
            target = management_;
            break;
        }
    }
    // Also reached with a form open whose field is null. focusPresentedPage() then turns to the
    // welcome page or the player.
    if (!target) {
        return false;
    }
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

void SourcePages::focusPresentedPage()
{
    if (!focusOpenForm()) {
        s_.welcome.focusWelcomeOrPlayer();
    }
}

void SourcePages::detachImportPage()
{
    // import_ must not be null; both callers check it. The input is cleared first because the page
    // object can live on for a while after it is detached.
    import_->clearSensitiveInput();
    SourceImportView* page = import_;
    import_ = nullptr;
    if (PlayerPresentationView* pages = s_.container ? s_.container() : nullptr) {
        pages->detach(page);
    } else {
        page->deleteLater();
    }
}

void SourcePages::dropImportForm()
{
    // Unlike dismissSourceImport(), this saves no draft, cancels no attempt and leaves the welcome
    // flow as it is. An older draft stays until dropImportDraft().
    if (import_) {
        detachImportPage();
    }
}

void SourcePages::dropImportDraft()
{
    draft_.reset();
}

} // namespace ferrotune
