/*
 * Brings two key routes together on one set of hooks. A global hot key passes from the registrar
 * through ShortcutSettings to performShortcut. A panel key passes through handlePanelKey, where an
 * active recorder and plain Escape come first, to performPanelKeyboard, which hands its playback
 * actions to performShortcut. Column actions share keyboardColumn_, which focusKeyboardColumn
 * changes together with the favourite column and the focus marks.
 */
#include <app/keyboard/KeyboardDispatch.h>

#include <app/keyboard/Logging.h>
#include <app/keyboard/PanelKeyboardMenu.h>
#include <app/keyboard/ShortcutMenuController.h>
#include <runtime/support/Precondition.h>

#include <QKeyEvent>
#include <QThread>

#include <algorithm>

namespace ferrotune {
namespace {

// Makes an unset hook a no-op; calling an empty std::function would throw. Results are dropped, so
// hooks that answer a question are tested where they are used.
template <typename Function, typename... Arguments>
void callIfSet(const Function& function, Arguments&&... arguments)
{
    if (function) {
        function(std::forward<Arguments>(arguments)...);
    }
}

constexpr std::uint32_t anyModifier = keys::allModifiers;

} // namespace

KeyboardDispatch::KeyboardDispatch(KeyboardDispatchHooks hooks, std::shared_ptr<PreferencesStore> panelDefaults,
                                   QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), panelDefaults_(std::move(panelDefaults))
{
}

KeyboardDispatch::~KeyboardDispatch()
{
    // The settings are shared, and a trigger in progress holds its own reference, so they may
    // briefly outlive this object. Emptying onAction cuts their way back here.
    if (panelKeyboardMenu_) {
        panelKeyboardMenu_->stop();
    }
    if (shortcutSettings_) {
        shortcutSettings_->onAction = nullptr;
    }
}

void KeyboardDispatch::checkThread() const
{
    precondition(QThread::currentThread() == thread(), "KeyboardDispatch used off its own thread");
}

void KeyboardDispatch::configureShortcuts(std::shared_ptr<PreferencesStore> defaults, ProductLexicon vocabulary,
                                          std::unique_ptr<ShortcutRegistering> registrar,
                                          ShortcutSettings::ConflictCheck conflict)
{
    checkThread();
    precondition(!shortcutSettings_, "the global shortcuts are configured once");
    // Taken before the move below empties the unique_ptr; the object itself stays at the same
    // address.
    ShortcutRegistering* hotKeys = registrar.get();
    shortcutSettings_ = std::make_shared<ShortcutSettings>(std::move(defaults), std::move(registrar), vocabulary,
                                                           std::move(conflict));
    // The settings receive the registrar, so a strong reference in its callback would let the two
    // keep each other alive. The lock also holds the settings until trigger() returns.
    hotKeys->onAction = [settings = std::weak_ptr<ShortcutSettings>(shortcutSettings_)](ShortcutAction action) {
        if (const auto alive = settings.lock()) {
            alive->trigger(action);
        }
    };
    shortcutSettings_->onAction = [self = QPointer<KeyboardDispatch>(this)](ShortcutAction action) {
        if (!self) {
            return;
        }
        callIfSet(self->hooks_.trace, QStringLiteral("SHORTCUT action=") + toRaw(action));
        self->performShortcut(action);
    };
}

PanelKeyboardSettings& KeyboardDispatch::panelKeyboardSettings()
{
    // The menu and handlePanelKey work on this one instance, so both see the same key assignments.
    if (!panelKeyboardSettings_) {
        panelKeyboardSettings_ = std::make_unique<PanelKeyboardSettings>(panelDefaults_);
    }
    return *panelKeyboardSettings_;
}

void KeyboardDispatch::setShortcutMenuController(ShortcutMenuController* controller)
{
    // Held through a QPointer and not owned: once the controller is destroyed, the pointer reads
    // as null and the checks before stopRecording() skip it.
    shortcutMenuController_ = controller;
}

ShortcutMenuController* KeyboardDispatch::shortcutMenuController() const
{
    return shortcutMenuController_;
}

// Ends recording in both menus before the new one exists. The returned pointer is not owned by the
// caller and is valid until the next call or the end of the dispatch.
PanelKeyboardMenu* KeyboardDispatch::makePanelKeyboardMenu()
{
    checkThread();
    if (shortcutMenuController_) {
        shortcutMenuController_->stopRecording();
    }
    if (panelKeyboardMenu_) {
        panelKeyboardMenu_->stop();
    }
    panelKeyboardMenu_ = std::make_unique<PanelKeyboardMenu>(panelKeyboardSettings());
    return panelKeyboardMenu_.get();
}

bool KeyboardDispatch::handlePanelKey(const QKeyEvent& event)
{
    checkThread();
    // Reporting the key as unhandled leaves it to the recorder; otherwise recording a key that is
    // already assigned would run its action.
    if (shortcutSettings_ && shortcutSettings_->isRecording()) {
        return false;
    }
    if (panelKeyboardMenu_ && panelKeyboardMenu_->isRecording()) {
        return false;
    }
    const std::optional<std::uint32_t> key = shortcutKeyCode(event);
    const std::uint32_t modifiers = shortcutModifiers(event.modifiers());
    if (!key) {
        return false;
    }
    // Comes before the lookup, so an action assigned to plain Escape would not run. Escape with a
    // modifier goes on to the configurable keys.
    if (*key == keys::escapeKey && (modifiers & anyModifier) == 0) {
        callIfSet(hooks_.hidePanel);
        return true;
    }
    const std::optional<PanelKeyboardAction> action = panelKeyboardSettings().action(*key, modifiers);
    if (!action) {
        return false;
    }
    // A repeat that is not allowed skips the action but still counts as consumed, so holding the
    // key down does not pass it on to someone else.
    if (!event.isAutoRepeat() || allowsRepeat(*action)) {
        performPanelKeyboard(*action);
    }
    return true;
}

void KeyboardDispatch::playbackCommand(const PlaybackCommand& command)
{
    callIfSet(hooks_.sendPlaybackCommand, command);
}

void KeyboardDispatch::performShortcut(ShortcutAction action)
{
    checkThread();
    switch (action) {
    case ShortcutAction::playPause: playbackCommand(PlaybackCommand::togglePlayPause()); return;
    case ShortcutAction::previousTrack: playbackCommand(PlaybackCommand::previous()); return;
    case ShortcutAction::nextTrack: playbackCommand(PlaybackCommand::next()); return;
    // Acts on the current favourite target, without the busy check or the column focus of the
    // panel's favourite key.
    case ShortcutAction::favorite: callIfSet(hooks_.toggleFavoriteTarget); return;
    case ShortcutAction::listeningScope: callIfSet(hooks_.toggleScope); return;
    }
}

bool KeyboardDispatch::expanded() const
{
    // An unset hook counts as collapsed, which turns the column actions off.
    return hooks_.isExpanded && hooks_.isExpanded();
}

void KeyboardDispatch::moveColumn(int delta)
{
    // Must run before the focus moves, while keyboardColumn_ still names the wheel being left.
    callIfSet(hooks_.finishWheelForScrollHandoff, keyboardColumn_);
    // Columns are numbered 0 to 2 and do not wrap: from 2, a delta of 1 gives 3, clamped back to
    // 2. At the edge the same column is focused again and the hooks still run.
    const auto raw = std::clamp<std::int64_t>(toRaw(keyboardColumn_) + delta, 0, 2);
    const std::optional<CatalogColumn> column = catalogColumnFromRaw(raw);
    if (!column) {
        return; // not reached: every clamped value is a column
    }
    focusKeyboardColumn(*column, true);
    callIfSet(hooks_.makeWheelFirstResponder, *column);
}

void KeyboardDispatch::performPanelKeyboard(PanelKeyboardAction action)
{
    checkThread();
    // Run before a column action so that the favourite column and the focus mark agree with the
    // column about to be changed.
    const auto focus = [this] { focusKeyboardColumn(keyboardColumn_, true); };
    switch (action) {
    case PanelKeyboardAction::left:
    case PanelKeyboardAction::right:
        // When collapsed, the arrows do nothing here, yet handlePanelKey still reports them as
        // consumed.
        if (expanded()) {
            moveColumn(action == PanelKeyboardAction::left ? -1 : 1);
        }
        return;
    case PanelKeyboardAction::up:
    case PanelKeyboardAction::down:
        if (expanded()) {
            focus();
            callIfSet(hooks_.stepWheel, keyboardColumn_, action == PanelKeyboardAction::up ? -1 : 1);
        }
        return;
    case PanelKeyboardAction::lock:
    case PanelKeyboardAction::exclude:
        if (expanded()) {
            focus();
            callIfSet(action == PanelKeyboardAction::lock ? hooks_.togglePlaybackLock : hooks_.togglePlaybackExclusion,
                      keyboardColumn_);
        }
        return;
    case PanelKeyboardAction::favorite:
        // Checked before focus(), so a press during a busy phase leaves the focus and the
        // favourite column untouched as well.
        if (hooks_.isFavoriteBusy && hooks_.isFavoriteBusy()) {
            return;
        }
        if (expanded()) {
            focus();
            callIfSet(hooks_.toggleFavoriteAt, keyboardColumn_);
        } else {
            callIfSet(hooks_.toggleFavoriteTarget);
        }
        return;
    case PanelKeyboardAction::scope: callIfSet(hooks_.toggleScope); return;
    case PanelKeyboardAction::playPause: performShortcut(ShortcutAction::playPause); return;
    case PanelKeyboardAction::previous: performShortcut(ShortcutAction::previousTrack); return;
    case PanelKeyboardAction::next: performShortcut(ShortcutAction::nextTrack); return;
    case PanelKeyboardAction::pin: callIfSet(hooks_.togglePin); return;
    }
}

void KeyboardDispatch::focusKeyboardColumn(CatalogColumn column, bool showIndicator)
{
    checkThread();
    keyboardColumn_ = column;
    // The favourite column is kept outside this class and can change on its own, so it is compared
    // afresh each time. The setter also updates controls and is skipped when nothing changes.
    if (favoriteColumn() != column) {
        callIfSet(hooks_.setFavoriteColumn, column);
    }
    const bool show = showIndicator && expanded();
    // Visits every column, not just the old and new one, so at most one mark is left on. With show
    // false, all marks are cleared.
    for (const CatalogColumn each : allCatalogColumns) {
        callIfSet(hooks_.setWheelKeyboardFocus, each, show && each == column);
    }
}

CatalogColumn KeyboardDispatch::favoriteColumn() const
{
    return hooks_.favoriteColumn ? hooks_.favoriteColumn() : CatalogColumn::track;
}

void KeyboardDispatch::setVocabulary(ProductLexicon vocabulary)
{
    checkThread();
    // Only the global recorder is stopped; a recording in the panel keys menu goes on.
    if (shortcutMenuController_) {
        shortcutMenuController_->stopRecording();
    }
    if (shortcutSettings_) {
        shortcutSettings_->setVocabulary(vocabulary);
    }
}

void KeyboardDispatch::shutdown()
{
    checkThread();
    // Both recorders stop before the settings shut down. Nothing is destroyed here, and the
    // destructor later stops the panel menu again.
    if (shortcutMenuController_) {
        shortcutMenuController_->stopRecording();
    }
    if (panelKeyboardMenu_) {
        panelKeyboardMenu_->stop();
    }
    if (shortcutSettings_) {
        shortcutSettings_->shutdown();
    }
}

} // namespace ferrotune
