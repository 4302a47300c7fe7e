#pragma once

// The reel that shows one catalogue column (group, collection or song): a
// short window of an endless drum of titles. The row under the centre is the
// selection; rows above and below shrink, fade and curve away as on a
// cylinder, and the drum wraps from the last title to the first.
//
// Two index spaces: a source index points into the titles the owner gives
// (`values`); a display index into the titles shown (`displayValues`). They
// differ only while excluded titles are hidden. The owner always talks in
// source indices; position, highlight, rows and landings are display indices.
// Positions are fractional rows; one row is 18 points.
//
// Life cycle of a motion. Input (scroll samples, clicks, long presses, keys)
// only feeds the motion state; a 1/60 s motion tick applies it and renders.
// Every user motion ends in a landing: an eased 0.28 s snap onto one whole
// row, after which onCommit(source index) is called exactly once. A hand-off
// (finishForScrollHandoff) stops at once and commits without a landing,
// except on an input-locked reel. Random spins (rollSelection) end with their
// completion and never call onCommit. select, configure, synchronize and
// rebuildProjection stop motion and report nothing. The reel is at rest when
// it has no settle timer, no motion timer, no active gesture and no spin.
//
// Rendering: renderVisibleRows() builds the frame and the paint snapshot at
// model level and calls the observers; paintEvent only draws the last
// snapshot, so nothing observable depends on a paint having happened. Timers
// exist only while there is motion or a press; callbacks hold the picker
// through a QPointer and do nothing once it is gone.
//
// Main thread only.

#include <app/views/wheel/ScrollSample.h>
#include <app/views/wheel/WheelPaintSnapshot.h>
#include <app/views/wheel/WheelRow.h>

#include <core/library/Vocabulary.h>
#include <core/wheel/WheelPhysics.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>

#include <QCache>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNativeGestureEvent;

namespace ferrotune {

class PaintedPixels;

// Where a picker takes its time, timers and appearance from. Unset members
// take the system clock, the Qt scheduler and the shared appearance provider;
// increasedContrast, when unset, reads the appearance provider.
struct WheelEnvironment {
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    AppearanceProvider* appearance = nullptr;
    std::function<bool()> increasedContrast;
};

class WheelPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr double rowHeight = 18;
    static constexpr double motionInterval = 1.0 / 60;
    static constexpr double landingDuration = 0.28;
    static constexpr double burstGap = 0.18;
    static constexpr double pressSlop = 6;

    // `name` is the column name spoken with the reel (followed by
    // WheelTexts::reelSuffix()).
    explicit WheelPicker(const QString& name, WheelEnvironment environment = {}, QWidget* parent = nullptr);
    ~WheelPicker() override;

    // MARK: Model (source indices; none of these calls onCommit)

    // Installs titles, favourites and exclusions; the selection is clamped
    // into the titles (none without titles). Rebuilds the projection.
    void configure(const QStringList& values, std::int64_t selected, const WheelIndexSet& favorites,
                   const WheelIndexSet& excluded);
    // Like configure when the titles (or, while hiding excluded rows, the
    // exclusions) differ; otherwise keeps the reel and updates the styles,
    // then jumps to `selected`.
    void synchronize(const QStringList& values, std::int64_t selected, const WheelIndexSet& favorites,
                     const WheelIndexSet& excluded);
    // Jumps to a source index without animation; ignored while spinning and
    // for an index outside the titles; nothing when already resting there.
    void select(std::int64_t source);
    void setFavoriteIndices(const WheelIndexSet& favorites);
    void setExcludedIndices(const WheelIndexSet& excluded);
    // Replaces the titles that differ, when the count matches, in one render.
    void refreshLabels(const QStringList& titles);
    void updateLabel(std::int64_t index, const QString& text, bool render);
    void setColumnName(const QString& name);
    QString columnName() const { return columnName_; }
    // The playback lock covers this column: draws the lock emphasis.
    void setRangeLocked(bool locked);
    bool isRangeLocked() const { return isRangeLocked_; }
    // Takes effect at the next rebuildProjection(), which the owner calls.
    void setHidesExcluded(bool hides) { hidesExcluded_ = hides; }
    bool hidesExcluded() const { return hidesExcluded_; }
    void rebuildProjection();
    void setVocabulary(ProductLexicon vocabulary);
    ProductLexicon vocabulary() const { return vocabulary_; }
    void setAllowsRangeActions(bool allows);
    bool allowsRangeActions() const { return allowsRangeActions_; }

    // The source index of the visible selection.
    std::optional<std::int64_t> selectedIndex() const;
    const QStringList& values() const { return values_; }
    const QStringList& displayValues() const { return displayValues_; }
    const WheelIndexSet& sourceFavorites() const { return sourceFavorites_; }
    const WheelIndexSet& sourceExcluded() const { return sourceExcluded_; }
    const WheelIndexSet& favoriteIndices() const { return favoriteIndices_; }
    const WheelIndexSet& excludedIndices() const { return excludedIndices_; }
    std::optional<std::int64_t> sourceSelection() const { return sourceSelection_; }
    const WheelDisplayProjection& projection() const { return projection_; }
    std::int64_t dataRevision() const { return dataRevision_; }

    // MARK: Rendering

    // Builds the frame and the paint snapshot for the current state and calls
    // the observers; skipped when frame, size and contrast are unchanged.
    void renderVisibleRows();
    // Draws the last snapshot (focus mark, glyphs, edge fade) with the
    // painter's origin at the picker's top left.
    void paintReel(QPainter& painter);
    const std::optional<WheelPaintSnapshot>& snapshot() const { return snapshot_; }
    const std::array<WheelRow, WheelViewport::poolSize>& rows() const { return rows_; }
    // Pool slots of the rows near the centre (|distance| < 1.6).
    const std::vector<int>& accessibleRows() const { return accessibleRows_; }
    bool acceptsFirstResponder() const;
    void setHasKeyboardFocus(bool focus);
    bool hasKeyboardFocus() const { return hasKeyboardFocus_; }

    // MARK: Input and motion

    void handleScrollInput(double delta, bool precise, ScrollPhases phase, ScrollPhases momentum,
                           std::optional<double> timestamp);
    void handleScrollInput(const ScrollSample& sample);
    void handleSystemMomentum(double delta, ScrollPhases phase);
    // Lands on a shown row and commits it; `displayedTarget` is the unwrapped
    // position to land at (the nearest place of the row when absent).
    void commitVisibleSelection(std::int64_t display, std::optional<double> displayedTarget);
    void commitSelection(std::int64_t source, std::optional<double> displayedTarget);
    // A click or Return: toggles the lock on the selected row at rest,
    // otherwise lands on the row.
    void activateVisibleRow(std::int64_t display, std::optional<double> displayedTarget);
    // Up (-1) or Down (+1), wrapping, counted from a running landing's row.
    void stepWithKeyboard(int delta);
    // Another wheel took the scroll gesture: stop at once on the row the reel
    // was heading for and commit it (not when input is locked).
    void finishForScrollHandoff();
    // A random spin forward to a source row; `completion` runs at its end (at
    // once for a hidden row) and is dropped uncalled when the spin is
    // cancelled.
    void rollSelection(std::int64_t source, double duration, double minimumTravel, std::function<void()> completion);
    // Sets the position a roll has at `elapsed` and renders (one spin frame).
    void renderRoll(const WheelRoll& roll, double elapsed);
    void cancelSpin();
    void cancelMotion();
    void cancelPresses();
    void startMotionTimer();
    // Moves the reel by a number of points and renders.
    void move(double points);
    void settle();

    void setUsesSystemMomentum(bool uses);
    bool usesSystemMomentum() const { return usesSystemMomentum_; }
    void setInputLocked(bool locked) { inputLocked_ = locked; }
    bool inputLocked() const { return inputLocked_; }
    bool isAtRest() const;

    // Motion state, read by the owner and the self-checks.
    double position() const { return position_; }
    std::optional<std::int64_t> visibleSelectedIndex() const { return visibleSelectedIndex_; }
    std::optional<std::int64_t> highlightedIndex() const { return highlightedIndex_; }
    bool isSpinning() const { return isSpinning_; }
    bool hasSettleTimer() const { return settleTimer_.has_value(); }
    bool hasMotionTimer() const { return motionTimer_.has_value(); }
    bool gestureActive() const { return gestureActive_; }
    std::optional<double> snapStarted() const { return snapStarted_; }
    const std::optional<WheelLanding>& snap() const { return snap_; }
    std::int64_t snapIndex() const { return snapIndex_; }
    const std::optional<WheelFlick>& flick() const { return flick_; }
    const std::optional<WheelRoll>& roll() const { return roll_; }
    double rollStarted() const { return rollStarted_; }
    bool hasSpinCompletion() const { return static_cast<bool>(spinCompletion_); }
    double benchmarkElapsed() const { return benchmarkElapsed_; }
    void setBenchmarkElapsed(double elapsed) { benchmarkElapsed_ = elapsed; }
    const WheelInertia& inertia() const { return inertia_; }

    // MARK: Callbacks (set by the owner; all on the main thread)

    // A landing, flick or hand-off finished on a shown row.
    std::function<void(std::int64_t source)> onCommit;
    // A new input began (gesture, burst, click, key, programmatic landing).
    std::function<void()> onInteraction;
    // A click or Return on the selected row at rest.
    std::function<void()> onToggleLock;
    // A long press on the selected row at rest, or the exclusion action.
    std::function<void()> onToggleExclusion;
    // A valid press began on any row.
    std::function<void()> onNamePressBegan;
    // A pinch over the reel, after pending presses were cancelled.
    std::function<void(const QNativeGestureEvent& event)> onMagnify;
    // Every rendered frame.
    std::function<void(const WheelFrame& frame)> onPresentationFrame;

    // MARK: Accessibility

    // The column name followed by WheelTexts::reelSuffix().
    QString accessibilityLabel() const;
    // The centred row's value (WheelTexts::selected(), WheelTexts::favorite()
    // ... joined by WheelTexts::valueSeparator()); empty without rows.
    QString accessibilityValue() const;
    // The value of the row in a pool slot.
    QString rowAccessibilityValue(int slot) const;
    // The pooled row's name: the column and its title.
    QString rowAccessibilityLabel(int slot) const;
    // The exclusion action's name; empty when range actions are off.
    QString exclusionActionName() const;
    // Performs the exclusion action on a pool slot's row: only for the
    // visible selection at rest with input unlocked. True when performed.
    bool performExclusionAction(int slot);
    // A click on a pool slot's row; false without a press handler.
    bool performPress(int slot);

    // MARK: Observation hooks of the self-check modes

    std::function<void(const WheelFrame& frame)> onFrameForTest;
    // Called when a spin has begun (rollSelection), once its motion runs.
    std::function<void()> onSpinStartedForTest;
    // Texts of the excluded glyphs, then of the favourite, non-excluded ones.
    std::function<void(const QStringList& excluded, const QStringList& favorite)> onPaintedStylesForTest;
    double logicalPositionForTest() const { return position_; }
    QStringList stagedTitlesForTest() const;
    QStringList favoriteTitlesForTest() const;
    bool favoriteAttributesAreRedForTest() const;
    bool neutralAttributesAreUniformForTest() const;
    bool lockedTextMatchesRegularForTest() const;
    bool hasColumnFocusForTest() const { return snapshot_ && snapshot_->isColumnFocused; }
    // The column focus read from the painted pixels together with the flag:
    // the reel is painted as it is and, from the same frame, with the focus
    // forced on and forced off. The focus can show when the focused paint
    // dims the rows off the centre markedly against the plain one and keeps
    // the centre row. Shown: the flag is set, the focus can show and the
    // reel paints as focused. Not shown: the flag is clear, the focus can
    // show and the reel paints as plain.
    bool showsColumnFocusForTest();
    bool showsNoColumnFocusForTest();
    bool hasSongTooltips() const;
    int renderedRowCount() const { return static_cast<int>(rows_.size()); }
    int randomFrameTimerCount() const { return isSpinning_ && motionTimer_ ? 1 : 0; }
    std::int64_t titleBuildsForTest() const { return titleBuildsForTest_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct StyledTitle;

    void checkThread() const;
    double now() const;
    std::int64_t shownCount() const { return static_cast<std::int64_t>(displayValues_.size()); }
    bool isShownRow(std::int64_t display) const { return display >= 0 && display < shownCount(); }
    void markRowsForRelabel();
    void dropSnapshotAndRender();
    void appearanceChanged();
    void contrastSettingChanged();

    // Rendering steps.
    StyledTitle& styledTitle(std::int64_t display, bool favoriteColour);
    void buildGlyphs(const WheelFrame& frame, WheelPaintSnapshot& snapshot);
    void bindRows(const WheelFrame& frame, const WheelPaintSnapshot& snapshot);
    QString accessibilityValueOf(const WheelRow& row) const;
    // The reel painted from its snapshot, or from one of the same frame with
    // the focus forced as given.
    PaintedPixels paintedWithFocus(std::optional<bool> focused);
    // Whether the focus can show (see showsColumnFocusForTest) and the reel
    // paints as focused (or plain).
    bool paintsColumnFocus(bool focused);
    void reportFrame(const WheelPaintSnapshot& snapshot);
    // The layer's painter, the layer cleared, for pixels at ratio.
    QPainter& layerPainter(QSize pixels, double ratio);

    // Motion steps.
    void scheduleSettle(double after, bool coast);
    void settleTimerFired(bool coast);
    void finishPreciseInput(double velocity);
    void motionTick();
    bool tickSpin(double time);
    void finishOn(std::int64_t display);
    void animateSnap(std::int64_t display, double target);
    void applyAllPendingInput();
    bool scrollPhasesAccepted(bool precise, ScrollPhases phase);
    void scrollMotion(double delta, bool precise, ScrollPhases phase, double time);

    // Presses.
    std::optional<int> slotAt(QPointF point) const;
    void beginPress(int slot, QPointF origin);
    void cancelPress(WheelRow& row);
    void pressTimerFired(int slot);
    void rowPressed(int slot);
    void rowLongPressed(int slot);

    Clock& clock_;
    Scheduler& scheduler_;
    QPointer<AppearanceProvider> appearance_;

    ProductLexicon vocabulary_;
    bool allowsRangeActions_ = true;
    std::array<WheelRow, WheelViewport::poolSize> rows_;
    std::int64_t dataRevision_ = 0;
    std::function<bool()> readIncreasedContrast_;
    bool increasedContrast_ = false;
    std::int64_t titleBuildsForTest_ = 0;
    WheelIndexSet favoriteIndices_;
    WheelIndexSet excludedIndices_;
    QCache<std::int64_t, StyledTitle> titleCache_;
    std::optional<Scheduler::TimerId> settleTimer_;
    double position_ = 0;
    QStringList values_;
    QStringList displayValues_;
    WheelIndexSet sourceFavorites_;
    WheelIndexSet sourceExcluded_;
    std::optional<std::int64_t> sourceSelection_;
    WheelDisplayProjection projection_;
    bool hidesExcluded_ = false;
    std::optional<std::int64_t> visibleSelectedIndex_;
    bool isSpinning_ = false;
    bool inputLocked_ = false;
    bool usesSystemMomentum_ = true;
    bool nativeMomentumAllowed_ = false;
    bool nativeMomentumStarted_ = false;
    bool physicalInputOpen_ = false;
    bool hasPhasedInput_ = false;
    double lastUnphasedInputTime_;
    bool unphasedBurstClosed_ = false;
    bool isRangeLocked_ = false;
    WheelInertia inertia_;
    WheelInputFilter inputFilter_;
    WheelDirectionFilter directionFilter_{3};
    WheelReleaseVelocity releaseVelocity_;
    std::optional<WheelFlick> flick_;
    double flickStarted_ = 0;
    bool smoothInput_ = false;
    bool settlingRequested_ = false;
    bool coasting_ = false;
    std::optional<std::int64_t> highlightedIndex_;
    std::optional<Scheduler::TimerId> motionTimer_;
    double motionLastTime_ = 0;
    double inputLastTime_ = 0;
    bool gestureActive_ = false;
    std::optional<WheelLanding> snap_;
    std::optional<double> snapStarted_;
    std::int64_t snapIndex_ = 0;
    QString columnName_;
    std::optional<WheelRoll> roll_;
    double rollStarted_ = 0;
    std::function<void()> spinCompletion_;
    double benchmarkElapsed_ = 0;
    bool hasKeyboardFocus_ = false;

    // The snapshot painted, a scratch frame reused by every render, the
    // pooled glyph list and the layer the edge fade is applied to, with its
    // painter: it stays active while the layer keeps its size, since every
    // painter's begin allocates its state.
    std::optional<WheelPaintSnapshot> snapshot_;
    WheelPaintSnapshot scratch_;
    std::vector<int> accessibleRows_;
    QImage layer_;
    std::unique_ptr<QPainter> layerPainter_;
    std::optional<int> pressedSlot_;
    ScrollSampleReader scrollReader_;
    // Scroll times are the events' own; see EventClock.
    EventClock scrollClock_{clock_};
};

} // namespace ferrotune
