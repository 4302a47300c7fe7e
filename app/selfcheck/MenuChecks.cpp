/*
 * Builds a status menu and compares what it holds with the application's state, without triggering
 * any item. Items are found by their shown title, so the titles come from the same vocabulary and
 * texts that the expectations use. The layout pass goes first and settles titles, sections and
 * submenus; the second pass looks into single items. A failed check throws, so the closing log
 * line is reached only when everything held.
 */
#include <app/selfcheck/MenuChecks.h>

#include <app/keyboard/PanelKeyboardSettings.h>
#include <app/keyboard/ShortcutMenuRow.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/StatusMenu.h>
#include <app/texts/ShellTexts.h>
#include <app/views/window/PlayerWindowView.h>

#include <QAction>
#include <QMenu>
#include <QWidgetAction>

#include <algorithm>
#include <memory>

namespace ferrotune {
namespace {

// A title as the menu means it (menus double a literal "&").
QString shownTitle(const QAction& item)
{
    // An item named "Rock & Pop" is stored as "Rock && Pop" and compared in its first form. A lone
    // "&" is left in, so a title with a mnemonic would not match its plain text.
    QString title = item.text();
    title.replace(QLatin1String("&&"), QLatin1String("&"));
    return title;
}

} // namespace

QAction* itemTitled(const QMenu& menu, const QString& title)
{
    const QList<QAction*> items = menu.actions();
    // The first match wins where two items share a title. Submenu entries are not searched; a
    // caller passes the submenu itself to look there.
    const auto found = std::find_if(items.begin(), items.end(), [&title](const QAction* item) {
        return !item->isSeparator() && shownTitle(*item) == title;
    });
    return found == items.end() ? nullptr : *found;
}

namespace {

// The comparison with this list is exact: order, count and wording all matter, so a new or moved
// menu item has to be entered here as well. The vocabulary words follow the style in use, because
// the caller passes the application's current one.
QStringList expectedTitles(const ProductLexicon& words)
{
    return {words[VocabularyTerm::welcome],
            texts::shell::pinPanel(),
            texts::shell::compactMode(),
            words[VocabularyTerm::chef],
            words[VocabularyTerm::preferences],
            words[VocabularyTerm::hideExcludedToggle],
            words[VocabularyTerm::lessRepetition],
            texts::shell::systemMomentum(),
            words[VocabularyTerm::application],
            texts::shell::restaurantWording(),
            texts::shell::panelShortcuts(),
            texts::shell::about(),
            texts::shell::quit()};
}

void checkLayoutOfMenu(const QMenu& menu, const AppDelegate& application)
{
    QStringList titles;
    int separators = 0;
    int submenus = 0;
    for (const QAction* item : menu.actions()) {
        if (item->isSeparator()) {
            ++separators;
            continue;
        }
        titles.append(shownTitle(*item));
        // Only direct items are walked, so a menu nested inside a submenu does not add to this
        // count.
        submenus += item->menu() ? 1 : 0;
    }
    require(titles == expectedTitles(application.vocabulary()), QStringLiteral("grouped native menu"));

    const QAction* keys = itemTitled(menu, texts::shell::panelShortcuts());
    const QMenu* keyMenu = keys ? keys->menu() : nullptr;
    // Starts false when the submenu is missing, so an absent list cannot pass as a flat one.
    bool flat = keyMenu != nullptr;
    int keyRows = 0;
    for (const QAction* item : keyMenu ? keyMenu->actions() : QList<QAction*>{}) {
        flat = flat && !item->menu();
        const auto* row = qobject_cast<const QWidgetAction*>(item);
        // Only entries that carry a ShortcutMenuRow widget count. Other entries may stand beside
        // them, provided they open no menu.
        keyRows += row && qobject_cast<const ShortcutMenuRow*>(row->defaultWidget()) ? 1 : 0;
    }
    require(flat && keyRows == static_cast<int>(allPanelKeyboardActions.size()),
            QStringLiteral("one complete panel shortcut list without legacy nested menus"));

    // Two dividers between titled groups make three sections.
    require(separators == 2,
            QStringLiteral("exactly three sections; runner belongs to application without a separate divider"));

    const QAction* compact = itemTitled(menu, texts::shell::compactMode());
    // With no window the layout counts as not expanded, so the compact item must then be checked.
    const bool expanded = application.windowView() && application.windowView()->isExpanded();
    require(compact && compact->isChecked() == !expanded, QStringLiteral("compact check reflects layout"));

    require(submenus == 2, QStringLiteral("only platform and shortcuts have submenus"));
}

void checkProvidersAndActions(const QMenu& menu, const AppDelegate& application)
{
    const QAction* chef = itemTitled(menu, application.vocabulary()[VocabularyTerm::chef]);
    const QMenu* providers = chef ? chef->menu() : nullptr;
    QStringList listed;
    for (const QAction* item : providers ? providers->actions() : QList<QAction*>{}) {
        // Entries without text data are left out, which lets the submenu hold other actions beside
        // the providers.
        if (item->data().typeId() == QMetaType::QString) {
            listed.append(item->data().toString());
        }
    }
    QStringList registered;
    for (const ProviderRegistration& registration : application.providers().registrations()) {
        registered.append(registration.descriptor.id);
    }
    // Compares ids in order, so a provider listed twice or in another place fails too. This check
    // must also come before the next lookup, which dereferences the submenu: it throws when there
    // is none.
    require(providers && listed == registered, QStringLiteral("registered providers unchanged"));

    const QAction* manage = itemTitled(*providers, texts::shell::manageSources());
    require(manage && manage->objectName() == QLatin1String(StatusMenuItem::manageSourceConnections),
            QStringLiteral("shared service connection is a native menu action"));

    // Looks for the long forms, the bare word followed by a space and the product name, and wants
    // neither.
    require(!itemTitled(menu, texts::shell::about() + QLatin1Char(' ') + texts::shell::productName()) && !itemTitled(menu, texts::shell::quit() + QLatin1Char(' ') + texts::shell::productName()),
            QStringLiteral("no redundant product suffix in menu entries"));

    const QAction* quit = itemTitled(menu, texts::shell::quit());
    // The item is only inspected here. Qt maps its CTRL modifier to the Command key on macOS,
    // hence the name in the message.
    require(quit && quit->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q) &&
                quit->objectName() == QLatin1String(StatusMenuItem::quit),
            QStringLiteral("quit keeps Command-Q and original action without executing it"));

    const QAction* about = itemTitled(menu, texts::shell::about());
    require(about && !about->menu() && about->objectName() == QLatin1String(StatusMenuItem::showProductAbout),
            QStringLiteral("about opens the lightweight card"));

    const QAction* wording = itemTitled(menu, texts::shell::restaurantWording());
    // The mark must agree in both directions: set for the restaurant style and clear for any
    // other.
    require(wording && wording->isChecked() == (application.vocabulary().style == VocabularyStyle::restaurant),
            QStringLiteral("wording check reflects vocabulary"));
}

} // namespace

void runMenuAndSettingsChecks(AppDelegate& application)
{
    const std::unique_ptr<QMenu> menu = application.makeStatusMenu();
    checkLayoutOfMenu(*menu, application);
    checkProvidersAndActions(*menu, application);
    smokeLog(QStringLiteral("MENU grouped native preferences, provider registry, service connection, about metadata "
                            "PASS"));
}

} // namespace ferrotune
