#pragma once

// The two source forms as pages of the panel: the import form (with its
// draft kept across a cancel) and the management page (with its actions).
// Opening a form stops the welcome animation and lets the welcome handling
// show it; closing it lets the welcome handling choose the page again.
//
// Main thread only.

#include <app/sources/SourceConnector.h>
#include <app/sources/SourceManagementActions.h>
#include <app/views/sources/SourceImportView.h>
#include <app/views/sources/SourceManagementView.h>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace ferrotune {

class AppearanceProvider;
class CredentialStore;
class CredentialWriter;
class PlayerPresentationView;
class PreferencesStore;
class WelcomeHandling;

class SourcePages {
public:
    struct Sources {
        SourceConnector& connector;
        CredentialStore& credentials;
        // Where the import writes its token, away from the main thread.
        CredentialWriter& credentialWriter;
        WelcomeHandling& welcome;
        std::function<std::unique_ptr<PreferencesStore>()> defaults = {};
        std::function<AppearanceProvider*()> appearance = {};
        std::function<PlayerPresentationView*()> container = {};
        std::function<void()> showPlayer = {};
        // Redraws the player's header from the current selection and playback.
        std::function<void()> updateHeader = {};
        bool selfCheck = false;
    };

    explicit SourcePages(Sources sources);
    ~SourcePages();
    SourcePages(const SourcePages&) = delete;
    SourcePages& operator=(const SourcePages&) = delete;

    SourceImportView* importView() const { return import_; }
    SourceManagementView* managementView() const { return management_; }

    // The header's retry and the welcome page's change of source: not in the
    // self-check modes, not while an attempt runs.
    void configureSourceConnection();
    // The status menu's texts::shell::manageSources(), under the same rule.
    void manageSourceConnections();
    void presentSourceImport();
    void dismissSourceImport(bool cancelPending, bool updatePresentation);
    void presentSourceManagement();
    void dismissSourceManagement();

    // Tests, stores and connects; the open forms and the welcome flow follow
    // the attempt. done gets true, or false with the form's text.
    void testAndSave(const SourceConnectionConfiguration& configuration,
                     std::function<void(bool ok, const QString& message)> done = {});
    // Drops a running attempt's late result, clears the management page's
    // notice, returns the welcome flow from connecting, and redraws the
    // header over the current source (when there is one).
    void cancelSourceConnectionAttempt();
    // The panel was hidden: an add or edit form of the management page keeps
    // its texts with editing ended, its list or delete confirmation closes;
    // the import form commits what is typed and stays open.
    void panelHidden();
    // The panel shows a source form: the field to type in takes the keyboard
    // (the import form's last edited field; on the management form the
    // remembered field or the name; the cancel button of a delete
    // confirmation; the page itself on the list). False when no form is open.
    bool focusOpenForm();
    // After a page in front of the others closed: the open form as above,
    // else the welcome page's primary button in a welcome phase, else the
    // player.
    void focusPresentedPage();
    // At termination, each its own step: the welcome animation stops without
    // its completion; the import form's typed token goes and the form with
    // it; the remembered draft goes.
    void stopWelcomeAnimation();
    void dropImportForm();
    void dropImportDraft();

private:
    void openInPanel(void (SourcePages::*present)());
    void submitImport();
    void showManagementNotice(bool busy, bool error, const QString& text);
    void detachImportPage();
    void prepare();

    Sources s_;
    QPointer<SourceImportView> import_;
    QPointer<SourceManagementView> management_;
    std::optional<SourceImportView::Draft> draft_;
    std::unique_ptr<SourceManagementActions> actions_;
    std::shared_ptr<bool> alive_;
};

} // namespace ferrotune
