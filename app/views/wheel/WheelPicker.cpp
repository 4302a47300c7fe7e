// The reel's model: titles, favourites, exclusions, the projection onto the
// shown rows and the selection. Rendering, motion and input live in the
// other WheelPicker*.cpp files.

#include <app/views/wheel/WheelPicker.h>

#include <app/views/wheel/WheelPickerInternals.h>
#include <app/views/widgets/DesignTokens.h>

#include <runtime/support/Precondition.h>

#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ferrotune {

namespace {

// Holds the reel's data in source indices and derives from it, through the projection, the display
// copies used for the rows. A setter typically checks the thread, returns if nothing changed,
// stores the source value, projects it and renders. Changes to the data raise dataRevision_, while
// a new column name, wording or appearance drops the snapshot, because a render is otherwise
// skipped for an unchanged frame. Changes to which titles are shown go through
// rebuildProjection(), which stops motion and renumbers the rows.
AppearanceProvider& appearanceOf(const WheelEnvironment& environment)
{
    return environment.appearance ? *environment.appearance : AppearanceProvider::shared();
}

// With 5 titles, 9 becomes 4 and -2 becomes 0. No titles gives no selection; the early return also
// keeps std::clamp from getting an upper bound of -1 below its lower bound.
std::optional<std::int64_t> clampedSelection(std::int64_t selected, std::int64_t count)
{
    if (count <= 0) {
        return std::nullopt;
    }
    return std::clamp<std::int64_t>(selected, 0, count - 1);
}

} // namespace

// Clock and scheduler are kept as references and must outlive the picker. The last unphased input
// starts at minus infinity, so the gap to the first real input exceeds any burst limit.
WheelPicker::WheelPicker(const QString& name, WheelEnvironment environment, QWidget* parent)
    : QWidget(parent), clock_(environment.clock ? *environment.clock : Clock::system()),
      scheduler_(environment.scheduler ? *environment.scheduler : Scheduler::qt()),
      appearance_(&appearanceOf(environment)), titleCache_(64),
      lastUnphasedInputTime_(-std::numeric_limits<double>::infinity()), columnName_(name)
{
    if (environment.increasedContrast) {
        readIncreasedContrast_ = std::move(environment.increasedContrast);
    } else {
        // Captures a copy of the guarded pointer, so a provider that has gone away reads as normal
        // contrast.
        readIncreasedContrast_ = [provider = appearance_] { return provider && provider->increasedContrast(); };
    }
    increasedContrast_ = readIncreasedContrast_();
    connect(appearance_.data(), &AppearanceProvider::accessibilityChanged, this,
            [this] { contrastSettingChanged(); });
    connect(appearance_.data(), &AppearanceProvider::appearanceChanged, this, [this] { appearanceChanged(); });
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setMouseTracking(false);
    setFocusPolicy(Qt::NoFocus);
    // Before anything that may ask for the reel's accessible interface.
    installWheelAccessibility();
    setAccessibleName(accessibilityLabel());
    scratch_.glyphs.reserve(WheelViewport::poolSize);
    accessibleRows_.reserve(WheelViewport::poolSize);
}

WheelPicker::~WheelPicker()
{
    // Settle, motion and row press timers are cancelled separately, so none stays pending in a
    // scheduler that lives on.
    if (settleTimer_) {
        scheduler_.cancel(*settleTimer_);
    }
    if (motionTimer_) {
        scheduler_.cancel(*motionTimer_);
    }
    for (WheelRow& row : rows_) {
        if (row.timer) {
            scheduler_.cancel(*row.timer);
        }
    }
}

void WheelPicker::checkThread() const
{
    precondition(QThread::currentThread() == thread(), "WheelPicker used off the main thread");
}

double WheelPicker::now() const
{
    return clock_.uptime();
}

// MARK: - Model

void WheelPicker::configure(const QStringList& values, std::int64_t selected, const WheelIndexSet& favorites,
                            const WheelIndexSet& excluded)
{
    checkThread();
    values_ = values;
    sourceFavorites_ = favorites;
    sourceExcluded_ = excluded;
    sourceSelection_ = clampedSelection(selected, values_.size());
    // Comes last because it reads the titles, exclusions and selection stored above.
    rebuildProjection();
}

void WheelPicker::synchronize(const QStringList& values, std::int64_t selected, const WheelIndexSet& favorites,
                              const WheelIndexSet& excluded)
{
    checkThread();
    // Changed exclusions need a rebuild while they are hidden, since they then decide which rows
    // exist; otherwise they alter just the styling.
    if (values != values_ || (hidesExcluded_ && excluded != sourceExcluded_)) {
        configure(values, selected, favorites, excluded);
        return;
    }
    // Compared before the stored sets are overwritten below.
    const bool stylesChanged = favorites != sourceFavorites_ || excluded != sourceExcluded_;
    sourceFavorites_ = favorites;
    sourceExcluded_ = excluded;
    favoriteIndices_ = projection_.project(sourceFavorites_);
    excludedIndices_ = projection_.project(sourceExcluded_);
    if (stylesChanged) {
        ++dataRevision_;
        markRowsForRelabel();
    }
    if (auto clamped = clampedSelection(selected, values_.size())) {
        select(*clamped);
    }
    // select() may return without rendering, for instance during a spin or when already on the
    // row, so new styles need this render.
    renderVisibleRows();
}

void WheelPicker::select(std::int64_t source)
{
    checkThread();
    if (isSpinning_ || source < 0 || source >= values_.size()) {
        return;
    }
    const std::optional<std::int64_t> display = projection_.displayIndex(source);
    // A hidden title matches when nothing is visibly selected. For a shown one the position must
    // agree too: 2.0000001 counts as resting on row 2, 2.3 does not.
    const bool visibleMatches =
        display ? (visibleSelectedIndex_ == display && std::abs(position_ - static_cast<double>(*display)) <= 1e-6)
                : !visibleSelectedIndex_.has_value();
    if (isAtRest() && sourceSelection_ == source && visibleMatches) {
        return;
    }
    // Stops first, so that a running landing cannot move the position set below.
    cancelMotion();
    // Position alone can miss this change: a hidden selection and display row 0 both stand at 0.
    if (visibleSelectedIndex_.has_value() != display.has_value()) {
        ++dataRevision_;
    }
    sourceSelection_ = source;
    visibleSelectedIndex_ = display;
    highlightedIndex_ = display;
    position_ = display ? static_cast<double>(*display) : 0;
    renderVisibleRows();
}

void WheelPicker::setFavoriteIndices(const WheelIndexSet& favorites)
{
    checkThread();
    if (favorites == sourceFavorites_) {
        return;
    }
    sourceFavorites_ = favorites;
    favoriteIndices_ = projection_.project(sourceFavorites_);
    ++dataRevision_;
    markRowsForRelabel();
    renderVisibleRows();
}

void WheelPicker::setExcludedIndices(const WheelIndexSet& excluded)
{
    checkThread();
    if (excluded == sourceExcluded_) {
        return;
    }
    sourceExcluded_ = excluded;
    if (hidesExcluded_) {
        // The set decides which titles exist on the reel.
        rebuildProjection();
        return;
    }
    excludedIndices_ = projection_.project(sourceExcluded_);
    ++dataRevision_;
    markRowsForRelabel();
    renderVisibleRows();
}

void WheelPicker::refreshLabels(const QStringList& titles)
{
    checkThread();
    // Titles are matched by index, so a list of another length cannot be applied.
    if (titles.size() != values_.size()) {
        return;
    }
    // A press begun under an old title must not fire after the row's text has changed.
    cancelPresses();
    for (qsizetype i = 0; i < titles.size(); ++i) {
        updateLabel(i, titles[i], false);
    }
    renderVisibleRows();
}

void WheelPicker::updateLabel(std::int64_t index, const QString& text, bool render)
{
    checkThread();
    if (index < 0 || index >= values_.size() || values_[index] == text) {
        return;
    }
    values_[index] = text;
    ++dataRevision_;
    // A hidden title has no display row; its new text reaches the reel at the next rebuild.
    if (const auto display = projection_.displayIndex(index)) {
        displayValues_[*display] = text;
        // Each display row has two cache keys, 14 and 15 for row 7. Both must go, or the old text
        // could be drawn again.
        titleCache_.remove(*display * 2);
        titleCache_.remove(*display * 2 + 1);
    }
    if (render) {
        renderVisibleRows();
    }
}

void WheelPicker::setColumnName(const QString& name)
{
    checkThread();
    if (name == columnName_) {
        return;
    }
    columnName_ = name;
    // Needs the new name in place, since the label is built from it.
    setAccessibleName(accessibilityLabel());
    markRowsForRelabel();
    dropSnapshotAndRender();
}

void WheelPicker::setRangeLocked(bool locked)
{
    checkThread();
    if (locked == isRangeLocked_) {
        return;
    }
    isRangeLocked_ = locked;
    ++dataRevision_;
    markRowsForRelabel();
    renderVisibleRows();
}

void WheelPicker::setVocabulary(ProductLexicon vocabulary)
{
    checkThread();
    if (vocabulary == vocabulary_) {
        return;
    }
    vocabulary_ = vocabulary;
    // The frame is unchanged, so only a dropped snapshot makes the render
    // bind the rows again (with their texts in the new wording).
    markRowsForRelabel();
    dropSnapshotAndRender();
}

void WheelPicker::setAllowsRangeActions(bool allows)
{
    checkThread();
    // Needs no render: the accessible action names are asked for anew on each query.
    allowsRangeActions_ = allows;
}

void WheelPicker::rebuildProjection()
{
    checkThread();
    // Landings and spins aim at display indices, which the new projection may renumber, so both
    // stop before it is replaced.
    cancelMotion();
    cancelSpin();
    projection_ = WheelDisplayProjection(values_.size(), sourceExcluded_, hidesExcluded_);
    favoriteIndices_ = projection_.project(sourceFavorites_);
    excludedIndices_ = projection_.project(sourceExcluded_);
    displayValues_.clear();
    displayValues_.reserve(static_cast<qsizetype>(projection_.sourceIndices().size()));
    // With 4 titles and source 1 hidden, the shown sources are 0, 2 and 3, so source 2 becomes
    // display row 1.
    for (const std::int64_t source : projection_.sourceIndices()) {
        displayValues_.append(values_[source]);
    }
    ++dataRevision_;
    // A hidden selection leaves nothing visibly selected, but sourceSelection_ is kept, so it
    // returns when a later rebuild shows that title again.
    const std::optional<std::int64_t> display =
        sourceSelection_ ? projection_.displayIndex(*sourceSelection_) : std::nullopt;
    visibleSelectedIndex_ = display;
    highlightedIndex_ = display;
    position_ = display ? static_cast<double>(*display) : 0;
    // Keys are display indices, which may now stand for other titles.
    titleCache_.clear();
    markRowsForRelabel();
    renderVisibleRows();
}

std::optional<std::int64_t> WheelPicker::selectedIndex() const
{
    // Empty while the selected title is hidden, unlike sourceSelection().
    return visibleSelectedIndex_ ? projection_.sourceIndex(*visibleSelectedIndex_) : std::nullopt;
}

void WheelPicker::markRowsForRelabel()
{
    for (WheelRow& row : rows_) {
        // Display indices start at 0, so -1 matches none and the row counts as unbound. This alone
        // draws nothing; a render has to follow.
        row.representedIndex = -1;
    }
}

void WheelPicker::dropSnapshotAndRender()
{
    snapshot_.reset();
    renderVisibleRows();
}

void WheelPicker::appearanceChanged()
{
    // Cached titles carry their styling and would keep the old look.
    titleCache_.clear();
    dropSnapshotAndRender();
}

void WheelPicker::contrastSettingChanged()
{
    const bool contrast = readIncreasedContrast_();
    if (contrast != increasedContrast_) {
        increasedContrast_ = contrast;
        // The snapshot can stay, because the render compares contrast itself.
        renderVisibleRows();
    }
}

bool WheelPicker::isAtRest() const
{
    // A held press does not count as motion, so its row timer is not consulted.
    return !settleTimer_ && !motionTimer_ && !gestureActive_ && !isSpinning_;
}

bool WheelPicker::acceptsFirstResponder() const
{
    return shownCount() > 0 && !isSpinning_;
}

void WheelPicker::setHasKeyboardFocus(bool focus)
{
    checkThread();
    if (focus != hasKeyboardFocus_) {
        hasKeyboardFocus_ = focus;
        // A repaint is enough, since the focus mark is drawn while painting and is not part of the
        // snapshot.
        update();
    }
}

} // namespace ferrotune
