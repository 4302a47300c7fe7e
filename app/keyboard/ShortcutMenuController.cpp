/*
 * Builds a menu with one row per shortcut action and runs the recording of a new combination.
 * recording_ says which row is waiting for a key and is the state the handlers test first. Key
 * presses come to capture() through an event filter on the application, or through the record
 * button's onKey; capture() offers the combination to the settings, and refresh() then redraws the
 * rows and the footer from them. stopRecording() undoes beginRecording(): it removes the filter
 * and lets the settings register the hot keys again. The settings are held by reference and must
 * outlive the controller.
 */
#include <app/keyboard/ShortcutMenuController.h>

#include <app/keyboard/ShortcutMenuRow.h>
#include <app/texts/KeyboardTexts.h>
#include <app/views/widgets/DesignTokens.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QWidgetAction>

namespace ferrotune {
namespace {

namespace kt = texts::keyboard;

std::optional<ShortcutAction> actionOfTag(int tag)
{
    // Both ends are checked before the cast: a negative tag would turn into a huge index.
    if (tag < 0 || tag >= static_cast<int>(allShortcutActions.size())) {
        return std::nullopt;
    }
    return allShortcutActions[static_cast<std::size_t>(tag)];
}

} // namespace

ShortcutMenuController::ShortcutMenuController(ShortcutSettings& settings, ProductLexicon vocabulary, QObject* parent)
    : QObject(parent), settings_(settings), menu_(std::make_unique<QMenu>()), vocabulary_(vocabulary)
{
    // The settings name other actions in their refusals, so they get the same wording as the row
    // titles.
    settings_.setVocabulary(vocabulary);
    menu_->setTitle(vocabulary[VocabularyTerm::shortcuts]);
    for (int tag = 0; tag < static_cast<int>(allShortcutActions.size()); ++tag) {
        const ShortcutAction action = allShortcutActions[static_cast<std::size_t>(tag)];
        const QString name = title(action, vocabulary.style);
        // Created without a parent: the widget action below takes ownership and the menu owns the
        // action, so the pointers in rows_ are valid only as long as menu_.
        auto* row = new ShortcutMenuRow(name);
        row->record()->setObjectName(QStringLiteral("shortcuts.binding.") + toRaw(action));
        row->record()->setAccessibleName(kt::recordShortcutLabel(name));
        row->clear()->setAccessibleName(kt::clearShortcutLabel(name));
        connect(row->record(), &QPushButton::clicked, this, [this, tag] { recordClicked(tag); });
        connect(row->clear(), &QPushButton::clicked, this, [this, tag] { clearClicked(tag); });
        row->record()->onKey = [self = QPointer<ShortcutMenuController>(this)](const QKeyEvent& event) {
            return self && self->capture(event);
        };
        // Compares with recording_ so that hiding a row that is not being recorded leaves another
        // row's recording alone.
        row->onDetach = [self = QPointer<ShortcutMenuController>(this), action] {
            if (self && self->recording_ == action) {
                self->stopRecording();
            }
        };
        auto* item = new QWidgetAction(menu_.get());
        item->setDefaultWidget(row);
        item->setText(name);
        menu_->addAction(item);
        rows_[action] = row;
    }
    footerSeparator_ = menu_->addSeparator();
    const ShortcutMenuMessage footer = addShortcutMenuMessage(*menu_, QStringLiteral("shortcuts.message"));
    footerItem_ = footer.item;
    message_ = footer.label;
    // The bindings can change while the menu is closed, so the rows are read afresh at each
    // opening.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { refresh(); });
    connect(menu_.get(), &QMenu::aboutToHide, this, &ShortcutMenuController::stopRecording);
    refresh();
}

ShortcutMenuController::~ShortcutMenuController()
{
    // The row callbacks are cleared by hand because their QPointer does not protect here: menu_
    // destroys the rows while the QObject base, which resets the pointer, is still alive. By then
    // rows_ and recording_ are already gone, and a callback would reach into them.
    removeMonitor();
    for (auto& [action, row] : rows_) {
        row->onDetach = nullptr;
        row->record()->onKey = nullptr;
    }
    if (settings_.isRecording()) {
        settings_.endRecording();
    }
}

bool ShortcutMenuController::isFooterVisible() const
{
    // Reads the action's own visible flag, so the answer does not depend on the menu being open.
    return footerItem_->isVisible();
}

void ShortcutMenuController::recordClicked(int tag)
{
    const std::optional<ShortcutAction> action = actionOfTag(tag);
    if (!action) {
        return;
    }
    // A second click on the row being recorded cancels it. The action holds a value here, so an
    // empty recording_ never matches.
    if (recording_ == action) {
        stopRecording();
    } else {
        beginRecording(*action);
    }
}

void ShortcutMenuController::clearClicked(int tag)
{
    const std::optional<ShortcutAction> action = actionOfTag(tag);
    if (!action) {
        return;
    }
    // Stopped before the change, since stopRecording() redraws without a message and would wipe a
    // refusal shown earlier.
    stopRecording();
    const std::optional<QString> refusal = settings_.assign(std::nullopt, *action);
    refresh(refusal, refusal.has_value());
}

void ShortcutMenuController::beginRecording(ShortcutAction action)
{
    // Ends a recording of another row first, so the settings see a full end and a new begin, and
    // the old row gets its binding text back.
    stopRecording();
    recording_ = action;
    settings_.beginRecording();
    rows_.at(action)->record()->setFocus(Qt::OtherFocusReason);
    if (!monitoring_) {
        // On the application the filter sees a key before the menu does; QMenu itself would close
        // on Esc and move its selection on the arrow keys.
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
    refresh();
}

// May be called with nothing recorded; then it only redraws, which also takes a previous refusal
// off the footer. Closing the menu can lead here twice, through aboutToHide and through the row's
// onDetach.
void ShortcutMenuController::stopRecording()
{
    removeMonitor();
    recording_.reset();
    if (settings_.isRecording()) {
        settings_.endRecording();
    }
    refresh();
}

void ShortcutMenuController::removeMonitor()
{
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
}

bool ShortcutMenuController::capture(const QKeyEvent& event)
{
    if (!recording_) {
        return false;
    }
    // A held modifier is part of the combination being built: recording
    // waits for its key.
    if (event.isAutoRepeat() || isModifierKeyEvent(event)) {
        // Repeats are swallowed too, else holding down a refused combination would offer it to the
        // settings over and over.
        return true;
    }
    const std::optional<KeyboardShortcut> shortcut = keyboardShortcut(event);
    // Only the key code is compared, so Esc cancels with modifiers as well. Delete below must come
    // without modifiers to unbind; with them it goes on as an ordinary combination.
    if (shortcut && shortcut->keyCode == keys::escapeKey) {
        stopRecording();
        return true;
    }
    if (shortcut && (shortcut->keyCode == keys::deleteKey || shortcut->keyCode == keys::forwardDeleteKey)
        && shortcut->modifiers == 0) {
        // Copied because stopRecording() empties recording_. The refusal is shown after the stop
        // for the same reason as in clearClicked().
        const ShortcutAction action = *recording_;
        stopRecording();
        const std::optional<QString> refusal = settings_.assign(std::nullopt, action);
        refresh(refusal, refusal.has_value());
        return true;
    }
    // A key outside the table cannot be bound: refused like a plain key.
    const std::optional<QString> refusal =
        shortcut ? settings_.assign(shortcut, *recording_) : std::optional<QString>(kt::invalidShortcut());
    // A refusal leaves recording_ and the filter in place, so the next key is another try. After
    // success stopRecording() has the settings register all the bindings again, the new one
    // included.
    if (refusal) {
        refresh(refusal, true);
    } else {
        stopRecording();
    }
    return true;
}

bool ShortcutMenuController::eventFilter(QObject* watched, QEvent* event)
{
    // Qt delivers a key to the native window object before the widget; passing over objects that
    // are not widgets keeps one press from being captured twice. It also makes the cast below
    // valid.
    if (!recording_ || !watched->isWidgetType()) {
        return QObject::eventFilter(watched, event);
    }
    auto* widget = static_cast<QWidget*>(watched);
    ShortcutRecordButton* button = rows_.at(*recording_)->record();
    if (event->type() == QEvent::KeyPress) {
        if (widget->window() == button->window()) {
            capture(*static_cast<QKeyEvent*>(event));
            // Consumed whatever capture() answers, so neither the button's onKey nor the menu
            // handles the same press again. Keys in other windows pass through and recording goes
            // on.
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) {
            return false;
        }
        // The press may be on any widget, each with its own coordinates, so the test goes through
        // the global position.
        const QPoint inButton = button->mapFromGlobal(mouse->globalPosition().toPoint());
        if (widget->window() != button->window() || !button->rect().contains(inButton)) {
            // A press on the recorded button is left out on purpose: stopping here would make the
            // click that follows start recording again instead of cancelling.
            stopRecording();
        }
    }
    // The press is passed on, so a click on another row's button ends this recording and still
    // does its own work.
    return false;
}

void ShortcutMenuController::refresh(const std::optional<QString>& message, bool error)
{
    const std::map<ShortcutAction, QString> errors = settings_.errors();
    const auto& bindings = settings_.bindings();
    std::optional<QString> errorLine;
    for (const auto& [action, row] : rows_) {
        const auto bound = bindings.find(action);
        const QString value = bound != bindings.end() ? bound->second.displayName() : kt::notSet();
        const bool recorded = recording_ == action;
        row->record()->setText(recorded ? kt::pressShortcut() : value);
        row->record()->setAccessibleDescription(recorded ? kt::recordingValue() : value);
        const bool failed = errors.count(action) > 0;
        // A failed binding still shows its combination, but in the error colour; none puts the
        // application's colour back once the failure is gone.
        setTextColor(*row->record(), QPalette::ButtonText,
                     failed ? std::optional<QColor>(DesignTokens::Color::error()) : std::nullopt);
        row->clear()->setEnabled(bound != bindings.end());
        // Only the first failure in map order gets the footer. With two failed rows both buttons
        // are coloured and one reason is shown.
        if (failed && !errorLine) {
            errorLine = kt::footerLine(title(action, vocabulary_.style), errors.at(action));
        }
    }
    const QString text = message.value_or(errorLine.value_or(QString()));
    // A passed message wins over stored failures and brings its own colour flag. Without one, a
    // stored failure makes the line an error even though error is false.
    const bool errorColour = error || (!message && errorLine);
    showShortcutMenuMessage(*message_, text, errorColour);
    footerItem_->setVisible(!text.isEmpty());
    footerSeparator_->setVisible(!text.isEmpty());
}

} // namespace ferrotune
