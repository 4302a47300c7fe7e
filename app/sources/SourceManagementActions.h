#pragma once

// What the management page's decisions do: editing, saving, activating and
// deleting stored connections. A change that concerns the active connection
// passes through a connection test, the reset of the old source and a new
// connection; a change that does not is stored without touching the current
// connection. Messages go to the page's notice line. Only one connection
// attempt runs at a time: while one runs, every action is ignored.
// Main thread only.

#include <app/views/sources/SourceManagementView.h>

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

class CredentialStore;
class PreferencesStore;
class ProviderService;
class SourceConnector;
class SourceWelcomeFlow;
struct SourceConnectionRegistry;

class SourceManagementActions {
public:
    struct Hooks {
        // The open management page, or null.
        std::function<SourceManagementView*()> page;
        std::function<bool()> importOpen;
        // Closes the management page.
        std::function<void()> dismiss;
        std::function<void()> stopWelcomeAnimation;
        std::function<void()> prepareWelcomePresentation;
    };

    SourceManagementActions(SourceConnector& connector, CredentialStore& credentials,
                            std::function<std::unique_ptr<PreferencesStore>()> defaults, SourceWelcomeFlow& flow,
                            Hooks hooks);

    // The page's list from the stored connections.
    void reload();
    void edit(const QString& id);
    void save(const std::optional<QString>& id, const QString& name, const QString& endpoint, const QString& token,
              std::shared_ptr<ProviderService> service = nullptr);
    void activate(const QString& id, std::shared_ptr<ProviderService> service = nullptr);
    void remove(const QString& id);

    static std::vector<SourceListEntry> listEntries(const SourceConnectionRegistry& registry);

private:
    void showNotice(const QString& text);
    void setBusy();

    SourceConnector& connector_;
    CredentialStore& credentials_;
    std::function<std::unique_ptr<PreferencesStore>()> defaults_;
    SourceWelcomeFlow& flow_;
    Hooks hooks_;
};

} // namespace ferrotune
