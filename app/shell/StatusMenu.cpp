/*
 * Builds the status menu from a snapshot of the state, top to bottom: three headed sections, the
 * provider submenu inside the first. Check marks are set once from that snapshot, so a later
 * change of state shows only in a newly built menu. Each item's handler keeps its own copy of its
 * callback, which lets the menu outlive the StatusMenuActions it was built from.
 */
#include <app/shell/StatusMenu.h>

#include <app/texts/ShellTexts.h>
#include <core/catalog/CatalogValues.h>

#include <QAction>
#include <QKeySequence>

namespace ferrotune {
namespace {

void addSectionHeader(QMenu& menu, const QString& title)
{
    QAction* header = menu.addAction(menuTitle(title));
    header->setEnabled(false);
}

// Capturing the callback by value keeps it valid after the caller's reference is gone. An unset
// callback leaves the item enabled, and choosing it does nothing.
QAction* addAction(QMenu& menu, const QString& title, const std::function<void()>& action)
{
    QAction* item = menu.addAction(title);
    QObject::connect(item, &QAction::triggered, &menu, [action] {
        if (action) {
            action();
        }
    });
    return item;
}

QAction* addToggle(QMenu& menu, const QString& title, bool checked, const std::function<void()>& action)
{
    QAction* item = addAction(menu, title, action);
    item->setCheckable(true);
    item->setChecked(checked);
    return item;
}

void addProviderSubmenu(QMenu& menu, const StatusMenuState& state, const StatusMenuActions& actions)
{
    const ProductLexicon& words = state.vocabulary;
    QMenu* providers = menu.addMenu(menuTitle(words[VocabularyTerm::chef]));
    const QString unconfiguredID = ProviderDescriptor::unconfigured().id;
    for (const auto& provider : state.providers) {
        // The unconfigured entry takes its title from the vocabulary, so it follows the wording
        // style instead of the provider's own name.
        const QString title = provider.id == unconfiguredID ? words[VocabularyTerm::noChef] : provider.name;
        const QString id = provider.id;
        const auto switchPlatform = actions.switchPlatform;
        // Both conditions count: with "a" selected but the catalogue not configured, no provider
        // is checked, and the disabled line below tells why.
        QAction* item = addToggle(*providers, menuTitle(title),
                                  state.catalogConfigured && state.selectedProviderID == provider.id,
                                  [switchPlatform, id] {
                                      if (switchPlatform) {
                                          switchPlatform(id);
                                      }
                                  });
        item->setData(id);
    }
    if (!state.catalogConfigured) {
        if (!state.providers.empty()) {
            providers->addSeparator();
        }
        // A selected provider without a configured catalogue reads as unavailable; with none
        // selected, the line asks for a choice.
        const VocabularyTerm term =
            state.selectedProviderID ? VocabularyTerm::chefUnavailable : VocabularyTerm::chooseChef;
        providers->addAction(menuTitle(words[term]))->setEnabled(false);
    }
    providers->addSeparator();
    addAction(*providers, texts::shell::manageSources(), actions.manageSourceConnections)
        ->setObjectName(QLatin1String(StatusMenuItem::manageSourceConnections));
}

} // namespace

QString menuTitle(const QString& text)
{
    QString shown = text;
    // Qt menus take a single & as a mnemonic mark and drop it from the text; doubled, "R&B"
    // becomes "R&&B" and shows as "R&B".
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    return shown;
}

std::unique_ptr<QMenu> makeStatusMenu(const StatusMenuState& state, const StatusMenuActions& actions)
{
    auto menu = std::make_unique<QMenu>();
    const ProductLexicon& words = state.vocabulary;

    addSectionHeader(*menu, words[VocabularyTerm::welcome]);
    addToggle(*menu, texts::shell::pinPanel(), state.panelPinned, actions.togglePlayerPin);
    addToggle(*menu, texts::shell::compactMode(), state.compactLayout, actions.toggleCompactMode);
    addProviderSubmenu(*menu, state, actions);
    menu->addSeparator();

    addSectionHeader(*menu, words[VocabularyTerm::preferences]);
    addToggle(*menu, menuTitle(words[VocabularyTerm::hideExcludedToggle]), state.hidesExcludedContent,
              actions.toggleExcludedVisibility);
    addToggle(*menu, menuTitle(words[VocabularyTerm::lessRepetition]), state.lessRepetition,
              actions.toggleLessRepetition);
    addToggle(*menu, texts::shell::systemMomentum(), state.systemMomentum, actions.toggleSystemMomentum);
    menu->addSeparator();

    addSectionHeader(*menu, words[VocabularyTerm::application]);
    addToggle(*menu, texts::shell::restaurantWording(), words.style == VocabularyStyle::restaurant,
              actions.toggleRestaurantVocabulary);
    QAction* keys = menu->addAction(texts::shell::panelShortcuts());
    // The QPointer turns null when the recording menu is deleted, so that case also ends in the
    // disabled item. setMenu() does not take ownership.
    if (state.panelKeyboardMenu) {
        keys->setMenu(state.panelKeyboardMenu);
    } else {
        keys->setEnabled(false);
    }
    addAction(*menu, texts::shell::about(), actions.showProductAbout)
        ->setObjectName(QLatin1String(StatusMenuItem::showProductAbout));
    QAction* quit = addAction(*menu, texts::shell::quit(), actions.quit);
    quit->setObjectName(QLatin1String(StatusMenuItem::quit));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Some platforms hide shortcuts in context menus by default; this asks for Ctrl+Q to be shown
    // here.
    quit->setShortcutVisibleInContextMenu(true);
    return menu;
}

} // namespace ferrotune
