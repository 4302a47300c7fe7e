#pragma once

// The status menu: the tray icon's right click (or the fallback window's
// context menu). It is built anew from the state of the moment every time it
// opens and not kept. Section headers are disabled items; the menu has
// exactly three separators besides those of the provider submenu.

#include <core/library/Vocabulary.h>

#include <QMenu>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

struct StatusMenuState {
    struct Provider {
        QString id;
        QString name;
    };

    ProductLexicon vocabulary;
    bool panelPinned = false;
    // The player shows its compact layout.
    bool compactLayout = false;
    // The registered providers, in the registry's order.
    std::vector<Provider> providers;
    std::optional<QString> selectedProviderID;
    bool catalogConfigured = false;
    bool hidesExcludedContent = false;
    bool lessRepetition = false;
    bool systemMomentum = true;
    // The in-panel keys' recording menu, placed under texts::shell::panelShortcuts(); the item
    // is disabled while there is none.
    QPointer<QMenu> panelKeyboardMenu;
};

struct StatusMenuActions {
    std::function<void()> togglePlayerPin;
    std::function<void()> toggleCompactMode;
    std::function<void(const QString& providerID)> switchPlatform;
    std::function<void()> manageSourceConnections;
    std::function<void()> toggleExcludedVisibility;
    std::function<void()> toggleLessRepetition;
    std::function<void()> toggleSystemMomentum;
    std::function<void()> toggleRestaurantVocabulary;
    std::function<void()> showProductAbout;
    std::function<void()> quit;
};

// The object names of the items whose action others identify them by.
namespace StatusMenuItem {
inline constexpr const char* manageSourceConnections = "manageSourceConnections";
inline constexpr const char* showProductAbout = "showProductAbout";
inline constexpr const char* quit = "quit";
} // namespace StatusMenuItem

// A new menu for the state; its items call the actions when chosen.
std::unique_ptr<QMenu> makeStatusMenu(const StatusMenuState& state, const StatusMenuActions& actions);

// A title from outside (a provider's name) as a menu shows it literally.
QString menuTitle(const QString& text);

} // namespace ferrotune
