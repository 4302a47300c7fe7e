/*
 * Checks the built player window without suspending: names, hit testing, layout switching, header
 * geometry, pinches and row pools. The checks read the live view and panel through the run and
 * throw at the first requirement that fails, so the later ones are then not reached. They share
 * the panel's state, and their order counts: the welcome is finished first so that the panel has
 * its player size, and the layout switch and the pinch check both leave it full again for what
 * follows.
 */
#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/ProgressChecks.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/browsing/CatalogLoader.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/PlayerLayout.h>
#include <app/shell/AppDelegate.h>
#include <app/sources/SourceWelcomeFlow.h>
#include <app/sources/WelcomeHandling.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/window/CoverView.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <cmath>

namespace ferrotune {
namespace {

// Frames here are built from whole pixels, so their centres fall on multiples of 0.5. Two centres
// are therefore equal or at least 0.5 apart, and this tolerance absorbs rounding without letting a
// half-pixel shift pass.
constexpr double alignment = 0.1;

// A part's frame in the window view's coordinates.
QRectF frameIn(const PlayerWindowView& view, const QWidget& part)
{
    // QRectF keeps true centres and edges. For a top of 10 and a height of 17 it gives centre 18.5
    // and bottom 27, where QRect would give 18 and 26 and upset the comparisons below.
    return QRectF(QPointF(part.mapTo(&view, QPoint(0, 0))), QSizeF(part.size()));
}

QPoint middle(const PlayerWindowView& view, const QWidget& part)
{
    return frameIn(view, part).center().toPoint();
}

bool near(double value, double expected)
{
    return std::abs(value - expected) <= alignment;
}

// Throws when there is no panel yet, so callers can use the reference without a null check.
QWidget& panel(const SmokeRun& run)
{
    QWidget* panel = liveApplication(run).panelWindow();
    if (!panel) {
        throw SmokeFailure::failed(QStringLiteral("the player is not built"));
    }
    return *panel;
}

// geometry() leaves out a window manager's frame, so the numbers compare directly with the
// layout's own sizes.
bool panelIs(const SmokeRun& run, int width, int height)
{
    const QRect frame = panel(run).geometry();
    return frame.width() == width && frame.height() == height;
}

QStringList titles(const std::vector<Song>& songs)
{
    QStringList result;
    for (const Song& song : songs) {
        result.append(song.title);
    }
    return result;
}

// The labels are the live lists' names, the header shows the collection's
// name, and the panel opens in the full layout.
void checkNamesAndDefault(const SmokeRun& run)
{
    const BrowsingState& state = liveListening(run).state();
    PlayerWindowView& view = liveView(run);
    // Whole lists are compared, so a missing, extra or reordered row fails as well as a wrong
    // name.
    require(view.collectionWheel()->values() == CatalogLoader::collectionLabels(state) &&
                view.songWheel()->values() == CatalogLoader::songLabels(state),
            QStringLiteral("full wheel labels"));
    // hasCollection() comes first: the && stops there before the index is used on an empty
    // selection.
    require(state.hasCollection() &&
                view.collectionTitle()->text() == state.collections[std::size_t(state.collectionIndex)].title,
            QStringLiteral("header only shows collection name"));
    require(view.isExpanded() && panelIs(run, PlayerWindowView::defaultWidth, PlayerWindowView::fullHeight),
            QStringLiteral("default full layout"));
}

// The header drags the panel; its buttons, the reels and the seek bar keep
// their own clicks; the seek bar waits at its start before a song is in.
void checkHitTesting(const SmokeRun& run)
{
    PlayerWindowView& view = liveView(run);
    // The view itself as the answer means that no control claims the point, which leaves it to
    // dragging.
    require(view.hitTest(QPoint(180, 18)) == &view, QStringLiteral("passive header must be draggable"));
    require(view.hitTest(middle(view, *view.favoriteButton())) == view.favoriteButton(),
            QStringLiteral("heart retains its target"));
    require(view.hitTest(middle(view, *view.playButton())) == view.playButton(),
            QStringLiteral("play retains its target"));
    QWidget* onWheel = view.hitTest(middle(view, *view.songWheel()));
    // Looser than the button checks, because a reel may answer with a widget inside it; it is
    // enough that the point does not fall through to the view.
    require(onWheel && onWheel != &view, QStringLiteral("wheel retains its target"));
    require(view.hitTest(middle(view, *view.progressView())) == view.progressView(),
            QStringLiteral("progress receives input instead of dragging the window"));
    PlaybackProgressView& progress = *view.progressView();
    require(!progress.isEnabled() && progress.isThumbVisibleForTest() && progress.displayedFraction() == 0,
            QStringLiteral("launch shows start thumb without allowing seek"));
}

// Compact keeps the panel's top edge; full comes back.
void checkLayoutSwitch(const SmokeRun& run)
{
    AppDelegate& application = liveApplication(run);
    // The top edge is read before the first toggle, so the compact panel is compared with where
    // the full one stood. The second toggle restores the full layout that later checks expect.
    const int top = panel(run).geometry().top();
    application.playerLayout()->toggleLayout();
    require(panelIs(run, PlayerWindowView::defaultWidth, PlayerWindowView::compactHeight) &&
                panel(run).geometry().top() == top && !liveView(run).isExpanded(),
            QStringLiteral("compact must preserve header position"));
    application.playerLayout()->toggleLayout();
    require(panel(run).geometry().height() == PlayerWindowView::fullHeight && liveView(run).isExpanded(),
            QStringLiteral("restore full layout"));
}

void checkHeaderGeometry(const SmokeRun& run)
{
    PlayerWindowView& view = liveView(run);
    const QRectF song = frameIn(view, *view.songTitle());
    const double centre = song.center().y();
    bool shared = true;
    // The casts give the braced list one element type, which the loop needs to deduce it.
    for (const QWidget* button : {static_cast<QWidget*>(view.favoriteButton()), static_cast<QWidget*>(view.scopeButton()),
                                  static_cast<QWidget*>(view.playButton())}) {
        shared = shared && near(frameIn(view, *button).center().y(), centre);
    }
    require(shared, QStringLiteral("song and all actions share horizontal centerline"));
    // Dividing by 2.0 keeps the half pixel of an odd height, which whole-number division would
    // drop.
    require(near(centre, PlayerWindowView::compactHeight / 2.0) &&
                near(frameIn(view, *view.cover()).center().y(), centre),
            QStringLiteral("controls and cover sit on compact mode vertical center"));
    const QRectF progress = frameIn(view, *view.progressView());
    // From top to bottom: collection name, play button and song title, progress bar. Touching
    // edges pass, overlapping ones do not. The bar must also end within the compact height, or the
    // compact layout would cut it off.
    require(frameIn(view, *view.collectionTitle()).bottom() <= frameIn(view, *view.playButton()).top() &&
                progress.top() >= song.bottom() && progress.bottom() <= PlayerWindowView::compactHeight,
            QStringLiteral("collection reserved above and progress below without overlap"));

    // A title far too long for the header is painted with its beginning and
    // an ellipsis at the end.
    CenteredTitleLabel& collection = *view.collectionTitle();
    // Twelve repeats of a 16-character text make 192 characters. The null qobject_cast shows that
    // the label is not of the scrolling title's class.
    require(collection.paintsTailEllipsisForTest(QString(QStringLiteral("Collection name ")).repeated(12)) &&
                !qobject_cast<const MarqueeTitleField*>(&collection),
            QStringLiteral("collection is static tail-truncated, not marquee"));

    const BrowsingState& state = liveListening(run).state();
    QStringList collectionTitles;
    for (const CatalogCollection& item : state.collections) {
        collectionTitles.append(item.title);
    }
    // The reels were already found equal to these labels in checkNamesAndDefault(); finding the
    // labels equal to the bare titles completes the chain, and anything put in front of a title
    // breaks it.
    require(CatalogLoader::collectionLabels(state) == collectionTitles &&
                CatalogLoader::songLabels(state) == titles(state.songs),
            QStringLiteral("wheel titles have no prepended collection or song IDs"));
}

void checkRowsAndTitleSpace(const SmokeRun& run)
{
    PlayerWindowView& view = liveView(run);
    // 54 over three rows leaves 18 for a row.
    require(view.songWheel()->height() == 54, QStringLiteral("three visible song rows"));
    const QRectF song = frameIn(view, *view.songTitle());
    // The right edge of a QRectF is x plus width, so the strict comparison asks for a real gap
    // before the scope button, not just touching edges.
    require(song.width() >= 90 && song.right() < frameIn(view, *view.scopeButton()).left(),
            QStringLiteral("narrow layout retains title space and no control overlap"));
    // Keeps at least 8 free below the reel.
    require(frameIn(view, *view.songWheel()).bottom() <= panel(run).height() - 8,
            QStringLiteral("three-row viewport fits the reduced full height"));
}

// One pinch toggles once, when its sum first reaches the threshold; a new
// pinch starts from zero.
void checkPinch(const SmokeRun& run)
{
    PlayerWindowView& view = liveView(run);
    // Stays below the threshold: the sum is -0.06 and the reels remain open.
    view.handleMagnification(-0.06, ScrollPhase::began);
    require(view.isExpanded(), QStringLiteral("small pinch must not toggle"));
    // The sum is now -0.06 - 0.08 = -0.14, which closes the reels although neither event would
    // have to do so alone.
    view.handleMagnification(-0.08, ScrollPhase::changed);
    require(!liveView(run).isExpanded() && panel(run).height() == PlayerWindowView::compactHeight,
            QStringLiteral("pinch closes reels"));
    // Brings the sum to +0.46, far enough the other way to open the reels, but this gesture has
    // already toggled once.
    liveView(run).handleMagnification(0.6, ScrollPhase::changed);
    require(!liveView(run).isExpanded(), QStringLiteral("one toggle per gesture"));
    liveView(run).handleMagnification(0, ScrollPhase::ended);
    // The new gesture reaches 0.14 in its first event and opens the reels again, which also puts
    // the full panel back for later checks.
    liveView(run).handleMagnification(0.14, ScrollPhase::began);
    liveView(run).handleMagnification(0, ScrollPhase::ended);
    require(liveView(run).isExpanded() && panel(run).height() == PlayerWindowView::fullHeight,
            QStringLiteral("spread expands reels"));
}

// Nine pooled rows and three accessible ones per reel; no hover hints and no
// pop-up with the full title over the song title.
void checkRowPoolsAndHints(const SmokeRun& run)
{
    PlayerWindowView& view = liveView(run);
    bool bounded = true;
    for (const WheelPicker* wheel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        // The group reel is held to the same numbers as the other two; one failing reel makes the
        // whole result false.
        bounded = bounded && wheel->renderedRowCount() == 9 && wheel->accessibleRows().size() == 3;
    }
    require(bounded, QStringLiteral("bounded nine-row pool/three visible rows"));
    MarqueeTitleField& title = *view.songTitle();
    require(title.toolTip().isEmpty() && !view.songWheel()->hasSongTooltips(),
            QStringLiteral("no song-name hover hints"));

    // Dismisses a tip left from earlier, so that it is not taken for an answer to the event below.
    QToolTip::hideText();
    QHelpEvent hover(QEvent::ToolTip, QPoint(0, 0), title.mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(&title, &hover);
    // The event was delivered synchronously, so the result can be read at once. It is kept in a
    // variable so that the tip is dismissed before require() can throw.
    const bool expanded = QToolTip::isVisible();
    QToolTip::hideText();
    require(!expanded, QStringLiteral("automatic full-title expansion is disabled"));
}

// The run's panel is never shown, so the welcome's reveal, which hands the
// panel to the player once the catalogue is ready, never plays: the run
// completes it here, as the reveal's end would, so that the layouts size the
// panel as they do on the player page.
void finishWelcomeReveal(const SmokeRun& run)
{
    SourceWelcomeFlow& flow = liveApplication(run).welcome().flow();
    using Phase = SourceWelcomeFlow::Phase;
    // Other phases are left alone: a welcome that has not got as far as ready is not skipped.
    if (flow.phase() == Phase::ready || flow.phase() == Phase::revealing) {
        flow.setPhase(Phase::player);
    }
}

} // namespace

void runLayoutStage(const SmokeRun& run)
{
    // Has to come before the checks, as they compare the panel with the player page's sizes.
    finishWelcomeReveal(run);
    checkNamesAndDefault(run);
    checkHitTesting(run);
    checkLayoutSwitch(run);
    checkHeaderGeometry(run);
    testProgressView(AppearanceProvider::shared());
    checkRowsAndTitleSpace(run);
    checkPinch(run);
    smokeLog(QStringLiteral("LAYOUT aligned actions; 3 rows; full/compact pinch thresholds; name-only titles"));
    checkRowPoolsAndHints(run);
}

} // namespace ferrotune
