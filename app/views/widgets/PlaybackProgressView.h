#pragma once

#include <app/views/widgets/DesignSurface.h>
#include <core/playback/PlaybackTimeline.h>

#include <QColor>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace ferrotune {

// The seek bar under the song title: a thin rail, the played part of it and a
// small round thumb. The user scrubs with the mouse while the bar only
// previews the position; one seek is asked for on release, together with the
// identity of the track the bar was showing, so a seek never lands on a song
// that replaced the shown one meanwhile. Home, End, Left and Right seek from
// the keyboard; assistive software sees a slider from 0 to 100. While
// playback waits for data the thumb breathes, unless motion is reduced.
//
// The bar shows what it is told: the application writes the timeline, the
// track, the fraction and the enabled state (update()), the player view the
// waiting state. It reports only through onSeek. Main thread only.
class AppearanceProvider;

class PlaybackProgressView : public QWidget {
    Q_OBJECT

public:
    // What was drawn last; a render that would draw the same does nothing.
    struct VisualState {
        QSize size;
        double fraction = 0;
        bool enabled = false;
        bool waiting = false;

        bool operator==(const VisualState&) const = default;
    };

    static constexpr double railInset = 3;
    static constexpr double keyStep = 0.02;
    static constexpr double breathPeriod = 0.8; // seconds from dim to full
    static constexpr double breathLowest = 0.3;

    explicit PlaybackProgressView(AppearanceProvider& appearance, QWidget* parent = nullptr);
    ~PlaybackProgressView() override;

    // Schedules a repaint, as for any widget.
    using QWidget::update;

    // Shows a timeline for a track. The track is the same when the id equals
    // the shown one (two absent ids are the same). For the same track a
    // disabled bar stops scrubbing, and while the engine seeks or the user
    // scrubs the thumb stays where it is; another track ends any scrub. The
    // thumb otherwise moves to the timeline's fraction.
    void update(const PlaybackTimeline& timeline, const std::optional<QString>& trackID, bool enabled, bool seeking);

    // Draws again when something drawn changed; counts only real redraws.
    // The screen is repainted only where the picture changes: the end of the
    // played part moves in whole device pixels, so a render that moves it
    // less asks for no paint at all.
    void render();
    // Forgets what was drawn, so the next render draws.
    void clearLastVisualState() { lastVisualState_.reset(); }

    // Shows the fraction of the rail at x, clamped to 0...1, without seeking.
    void preview(double x);
    // Finishes a scrub at x: while scrubbing, enabled and holding a track,
    // previews x, stops scrubbing and asks once for the seek.
    void endScrub(double x);
    // A seek from a key or assistive software: refused (false) while
    // disabled, without a track, or for a fraction that is not finite.
    bool commit(double fraction);

    // The opaque colour the bar stands on, painted under it so that its
    // repaints leave what lies beneath alone; none (or a translucent colour)
    // draws it see-through.
    void setBackdrop(std::optional<QColor> color) { backdrop_.set(color); }
    const std::optional<QColor>& backdrop() const { return backdrop_.color(); }

    bool isWaiting() const { return isWaiting_; }
    void setWaiting(bool waiting) { isWaiting_ = waiting; }
    // Starts or stops the waiting pulse to suit the waiting state and the
    // Reduce Motion setting.
    void refreshWaitingAnimation();

    const PlaybackTimeline& timeline() const { return timeline_; }
    const std::optional<QString>& representedTrackID() const { return representedTrackID_; }
    double displayedFraction() const { return displayedFraction_; }
    void setDisplayedFraction(double fraction) { displayedFraction_ = fraction; }
    bool isScrubbing() const { return isScrubbing_; }
    void setScrubbing(bool scrubbing) { isScrubbing_ = scrubbing; }
    int renderCount() const { return renderCount_; }

    // The accessibility slider: 0 to 100.
    double accessibilityValue() const { return displayedFraction_ * 100; }
    bool setAccessibilityValue(double value) { return commit(value / 100); }
    bool accessibilityPerformIncrement() { return commit(displayedFraction_ + keyStep); }
    bool accessibilityPerformDecrement() { return commit(displayedFraction_ - keyStep); }
    QString accessibilityLabel() const { return accessibleName(); }
    void setAccessibilityLabel(const QString& label);

    // Geometry of what was drawn last, in the bar's coordinates.
    QRectF railFrame() const { return railFrame_; }
    QRectF fillFrame() const { return fillFrame_; }
    QRectF thumbFrame() const { return thumbFrame_; }
    // Whether the thumb shows at the displayed fraction, read from the painted
    // pixels: the bar is painted, and the disc is the ink above and below the
    // rail, which is narrower than the thumb.
    bool isThumbVisibleForTest();
    // The running pulse, or null.
    const QVariantAnimation* waitingAnimationForTest() const { return breath_; }
    double thumbOpacityForTest() const { return thumbOpacity_; }
    QColor fillColorForTest() const { return fillColor_; }
    QColor thumbColorForTest() const { return thumbColor_; }

    // The thumb's opacity a time into the pulse: 0.3 at the start, 1 after
    // 0.8 s, 0.3 again after 1.6 s, easing in and out.
    static double breathOpacity(double seconds);

    // The seek request: a fraction of 0 to 1 and the track identity it is for.
    std::function<void(double fraction, const QString& trackID)> onSeek;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the paint draws: the end of the played part on the device pixel
    // grid, and the colours.
    struct Picture {
        QSize size;
        double fillEnd = 0;
        QColor rail;
        QColor fill;
        QColor thumb;

        bool operator==(const Picture&) const = default;
    };

    double railLength() const;
    // The part of the bar the thumb and the end of the fill cover with the
    // fill ending at x.
    QRect fillEndArea(double x) const;
    void repaintChangedPart(const Picture& picture);
    void abandonScrub();
    void stopBreathing();

    AppearanceProvider& appearance_;
    bool isWaiting_ = false;
    PlaybackTimeline timeline_;
    std::optional<QString> representedTrackID_;
    double displayedFraction_ = 0;
    bool isScrubbing_ = false;
    int renderCount_ = 0;
    std::optional<VisualState> lastVisualState_;

    QRectF railFrame_;
    QRectF fillFrame_;
    QRectF thumbFrame_;
    QColor railColor_;
    QColor fillColor_;
    QColor thumbColor_;
    double thumbOpacity_ = 1;
    std::optional<Picture> picture_;
    OpaqueBackdrop backdrop_;
    QVariantAnimation* breath_ = nullptr;
};

} // namespace ferrotune
