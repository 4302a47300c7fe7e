#pragma once

// The player page of the panel: the header (cover, collection title,
// scrolling song title, favourite, scope, play and pin buttons, the countdown
// ring of the selection grace), the seek bar and the three reels of the
// group, collection and song columns.
//
// Two layouts: the full one (132 high) shows the reels below the header, the
// compact one (64 high) hides them. Every other frame is the same in both,
// so the header never moves; the panel's height is the application's
// business. The view is a passive projection: the application writes titles,
// status, controls and the seek bar, and the view reports through callbacks.
// It decides only how things look and a few input rules of its own: the
// window drags by the header band (the top 63 points) while buttons and the
// seek bar keep their clicks, a pinch (or a burst of Ctrl + wheel) asks once
// for the other layout, and the pointer over a reel tells the scroll router
// which reel is under it.
//
// The cover loads artwork through the fetch the application gives
// (setArtworkFetch): one load at a time, a new address cancels the old one,
// late or stale results are dropped, a failure can be retried with the same
// address. Only https addresses are fetched. Main thread only.

#include <app/views/wheel/WheelPicker.h>
#include <app/views/wheel/WheelScrollRouter.h>
#include <app/views/window/PlayerControls.h>

#include <core/library/Vocabulary.h>
#include <runtime/async/Async.h>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <stop_token>

class QNativeGestureEvent;
class QWheelEvent;

namespace ferrotune {

class AppearanceProvider;
class CenteredTitleLabel;
class CoverView;
class MarqueeTitleField;
class PlaybackProgressView;
class SymbolButton;

class PlayerWindowView : public QWidget {
    Q_OBJECT

public:
    // Loads the artwork at an address; throws on failure, and
    // CancellationError when stopped.
    using ArtworkFetch = std::function<QCoro::Task<QImage>(QUrl url, std::stop_token stop)>;

    static constexpr int defaultWidth = 250;
    static constexpr int fullHeight = 132;
    static constexpr int compactHeight = 64;
    // The top band that drags the window.
    static constexpr int headerBand = 63;
    // One pinch asks for a layout change once its sum reaches this.
    static constexpr double magnificationThreshold = 0.12;
    // Ctrl + wheel events this close together are one pinch.
    static constexpr double zoomBurstGap = 0.18;

    explicit PlayerWindowView(WheelEnvironment environment = {}, QWidget* parent = nullptr);
    ~PlayerWindowView() override;

    // The parts of the view.
    WheelPicker* groupWheel() const { return groupWheel_; }
    WheelPicker* collectionWheel() const { return collectionWheel_; }
    WheelPicker* songWheel() const { return songWheel_; }
    CenteredTitleLabel* collectionTitle() const { return collectionTitle_; }
    MarqueeTitleField* songTitle() const { return songTitle_; }
    CoverView* cover() const { return cover_; }
    SymbolButton* playButton() const { return playButton_; }
    SymbolButton* favoriteButton() const { return favoriteButton_; }
    SymbolButton* scopeButton() const { return scopeButton_; }
    SymbolButton* pinButton() const { return pinButton_; }
    // The countdown ring is drawn by the play button (hidden, stroke end).
    SymbolButton* countdownRing() const { return playButton_; }
    PlaybackProgressView* progressView() const { return progressView_; }
    WheelScrollRouter& wheelScrollRouter() { return wheelScrollRouter_; }

    // Header texts, shown as plain text; set only when they change.
    void setCollectionTitle(const QString& title);
    void setSongTitle(const QString& title);

    // The status (loading texts, errors): the view's tooltip. After writing
    // it, statusIsError and onRetry, call renderPlayControl().
    void setStatusToolTip(const std::optional<QString>& text);
    const std::optional<QString>& statusToolTip() const { return statusToolTip_; }
    bool statusIsError() const { return statusIsError_; }
    void setStatusIsError(bool isError) { statusIsError_ = isError; }

    const std::optional<ControlsState>& controlsState() const { return controlsState_; }
    void setControlsState(const std::optional<ControlsState>& state) { controlsState_ = state; }
    const QString& favoriteTargetDescription() const { return favoriteTargetDescription_; }
    void setFavoriteTargetDescription(const QString& description) { favoriteTargetDescription_ = description; }

    bool isExpanded() const { return expanded_; }
    // Shows (true) or hides the reels; hiding releases the reel that owned a
    // scroll gesture.
    void setExpanded(bool expanded);

    void setArtworkFetch(ArtworkFetch fetch) { artworkFetch_ = std::move(fetch); }
    // Shows the artwork at an address, or the placeholder for none.
    void showArtwork(const std::optional<QString>& address);
    bool artworkLoaded() const { return artworkLoaded_; }
    const std::optional<QString>& representedArtwork() const { return representedArtwork_; }

    void setVocabulary(ProductLexicon vocabulary);
    ProductLexicon vocabulary() const { return vocabulary_; }
    void updatePin(bool pinned);
    bool isPinned() const { return pinned_; }

    // Draws the play button (and the seek bar's waiting look) from the
    // controls state; an unchanged control draws nothing.
    void renderPlayControl();
    void refreshFavoriteLabel();
    void refreshVocabularyLabels();
    void applyControlTints();

    // The pictogram of that name and point size, cached; a null image for a
    // name without a drawing.
    QImage symbol(const QString& name, double size);

    // Drops pending presses and long presses on the three reels.
    void cancelNamePresses();
    // The shown reel under a point (view coordinates); none in the compact
    // layout.
    WheelPicker* wheel(QPointF point) const;
    // The pointer moved to a point of the view, or left it.
    void pointerMoved(std::optional<QPointF> point);

    // One step of a pinch: the phase's began starts a new sum; the first time
    // the sum reaches ±0.12, onSetExpanded(sum > 0); ended or cancelled ends it.
    void handleMagnification(double magnification, ScrollPhases phase);
    // A platform pinch (began, zoom steps, ended); false for other gestures.
    bool handleNativeGesture(const QNativeGestureEvent& gesture);
    // Ctrl + wheel, taken as a pinch: one burst is one gesture.
    void handleZoomWheel(const QWheelEvent& event);
    // The same from a plain angle (positive spreads) at a time in seconds.
    void handleZoomStep(double angle, double timestamp);

    // Which part of the view takes a press at a point: in the header band
    // only buttons and the seek bar, otherwise the view itself.
    QWidget* hitTest(QPoint point) const;

    const std::optional<PlayControl>& renderedPlayControl() const { return renderedPlayControl_; }
    int playRenderCount() const { return playRenderCount_; }
    int scopeRenderCount() const { return scopeRenderCount_; }
    void setScopeRenderCount(int count) { scopeRenderCount_ = count; }
    int windowDragCountForTest() const { return windowDragCount_; }

    // Callbacks, set once by the application.
    std::function<void()> onPin;
    std::function<void()> onPlay;
    std::function<void()> onFavorite;
    std::function<void()> onScope;
    std::function<void(bool expanded)> onSetExpanded;
    // Offered while an error is shown.
    std::function<void()> onRetry;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend QCoro::Task<void> loadCover(QPointer<PlayerWindowView> view, ArtworkFetch fetch, QUrl url, QString address,
                                       std::stop_token stop);

    void buildHeader();
    void buildButtons();
    void buildWheels();
    void layoutView();
    void applyAppearance();
    void playPressed();
    void setViewLabel();
    void coverLoaded(const QImage& image);
    void coverFailed();

    WheelEnvironment environment_;
    AppearanceProvider& appearance_;
    WheelPicker* groupWheel_ = nullptr;
    WheelPicker* collectionWheel_ = nullptr;
    WheelPicker* songWheel_ = nullptr;
    CenteredTitleLabel* collectionTitle_ = nullptr;
    MarqueeTitleField* songTitle_ = nullptr;
    CoverView* cover_ = nullptr;
    SymbolButton* playButton_ = nullptr;
    SymbolButton* favoriteButton_ = nullptr;
    SymbolButton* scopeButton_ = nullptr;
    SymbolButton* pinButton_ = nullptr;
    PlaybackProgressView* progressView_ = nullptr;
    bool expanded_ = true;
    WheelScrollRouter wheelScrollRouter_;
    std::optional<QString> statusToolTip_;
    bool statusIsError_ = false;
    std::optional<PlayControl> renderedPlayControl_;
    double magnificationTotal_ = 0;
    bool magnificationCommitted_ = false;
    std::optional<double> lastZoomTime_;
    TaskHandle coverTask_;
    std::optional<QString> representedArtwork_;
    bool artworkLoaded_ = false;
    ArtworkFetch artworkFetch_;
    std::optional<ControlsState> controlsState_;
    int playRenderCount_ = 0;
    int scopeRenderCount_ = 0;
    QHash<QString, QImage> symbolCache_;
    ProductLexicon vocabulary_;
    QString favoriteTargetDescription_;
    bool pinned_ = false;
    int windowDragCount_ = 0;
};

} // namespace ferrotune
