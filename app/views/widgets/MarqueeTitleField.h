#pragma once

#include <app/views/widgets/DesignSurface.h>
#include <core/wheel/MarqueeMetrics.h>
#include <platform/x11/X11PictureStepper.h>
#include <runtime/support/Clock.h>

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QPainter;
class QWindow;

namespace ferrotune {

class AppearanceProvider;
class X11ServerPicture;

// One line of title text. While it fits it is an ordinary label truncated at
// the tail; otherwise it scrolls sideways like a marquee: after a short hold
// the text slides left at a fixed speed, followed by a second copy at a fixed
// gap, and the cycle repeats without a seam. The scroll runs only while the
// field is really on screen and motion is not reduced, and starts over from
// its hold whenever a new title, font or size arrives; a colour change alone
// keeps it running. Text is always shown as plain text.
//
// The position of the text is read from the clock, so a test on a manual
// clock sees exactly the offsets of MarqueeMetrics. While the title scrolls
// the field draws itself anew only when the drawn text moves by a whole
// device pixel: a timer on the scheduler wakes it at each such step, never
// during the hold. The title is shaped once per text, font and scale and the
// copies are drawn from those glyphs.
//
// On X11, with an opaque backdrop, nothing stacked over it and a whole
// number of device pixels per point, a step is not repainted at all: the
// whole strip of copies is painted once into a picture the X server keeps,
// and each step asks the server to copy the strip's part at the new offset
// into the field. Otherwise (or before Qt has painted the running scroll
// once) a step repaints the field's own rectangle. On the system clock the
// steps the server draws are then handed to a small thread of their own,
// which wakes only for them: the main thread takes them back before anything
// in the window is shown, hidden, moved, resized or restacked, or the window
// is exposed anew, and checks again at its next step. Qt's image of the
// window does not follow the server's steps, so an exposed window repaints
// the running field rather than show it from that image. Main thread only.
class MarqueeTitleField : public QWidget {
    Q_OBJECT

public:
    // What the text copies were last built from.
    struct Content {
        QString text;
        QString fontName;
        QColor color;
        double fontSize = 0;
        double width = 0;
        double height = 0;
        double scale = 0;

        bool operator==(const Content&) const = default;
        // The same but for the colour: a colour change keeps the scroll going.
        bool sameExceptColor(const Content& other) const;
    };

    static constexpr double textInset = 2;
    static constexpr double minimumFrameInterval =
        0.016; // seconds: two repaints of a scroll come at least this far apart
    // Seconds past a step that its frame comes, so that the clock read there
    // is surely beyond it.
    static constexpr double pastStep = 1e-4;

    // Frames on the Qt scheduler of the main thread.
    explicit MarqueeTitleField(AppearanceProvider& appearance, const Clock& clock, QWidget* parent = nullptr);
    MarqueeTitleField(AppearanceProvider& appearance, const Clock& clock, Scheduler& scheduler,
                      QWidget* parent = nullptr);
    ~MarqueeTitleField() override;

    QString stringValue() const { return text_; }
    // Sets the title; a really different text refreshes the marquee.
    void setStringValue(const QString& text);
    // A fixed colour in place of the primary text colour of the appearance.
    void setTextColor(std::optional<QColor> color);
    // The colour the text is drawn in now.
    QColor resolvedTextColor() const;
    // The opaque colour the field stands on, painted under it so that its
    // repaints leave what lies beneath alone; none (or a translucent colour)
    // draws it see-through.
    void setBackdrop(std::optional<QColor> color);
    const std::optional<QColor>& backdrop() const { return backdrop_.color(); }

    // Rebuilds what changed and starts, keeps or stops the scroll. Without
    // arguments the field works out itself whether it is visible and whether
    // motion is reduced.
    void refreshMotion(std::optional<bool> visible = std::nullopt, std::optional<bool> reduceMotion = std::nullopt);

    bool isMarqueeRunning() const { return isMarqueeRunning_; }
    int animationStartCount() const { return animationStartCount_; }
    const MarqueeMetrics& metrics() const { return metrics_; }
    const std::optional<Content>& content() const { return content_; }
    // The text's current horizontal shift: 0 while still.
    double stripOffset() const;
    // The shift the copies are drawn at now: stripOffset() rounded to a whole
    // device pixel.
    double drawnOffset() const;
    // How many times the title was shaped for drawing its moving copies.
    int textLayoutCount() const { return textLayoutCount_; }
    // How many steps of the scroll the X server drew from its picture of the
    // strip, and how many times that picture was sent to it.
    int serverStepCount() const { return serverStepCount_ + stepper_.copyCount(); }
    int pictureUploadCount() const { return pictureUploadCount_; }
    // Whether the steps are with the stepping thread now.
    bool areStepsHandedOver() const { return handedOver_; }
    // The offset the copies were last drawn at, by Qt or by the server (as
    // far as the main thread knows); none before the scroll's first paint.
    std::optional<double> paintedOffset() const { return paintedOffset_; }

    // Replaces the text measurement (the width of a text in a font).
    void setTextMeasureForTest(std::function<double(const QString&, const QFont&)> measure);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Content currentContent() const;
    void rebuild(const Content& content);
    bool isHiddenOnScreen() const;
    void watchWindow();
    double measure(const QString& text) const;
    void startFrames();
    void stopFrames();
    void scheduleFrame();
    void frame();
    void layOutText();
    void setUpText(QPainter& painter) const;
    // Draws the copies of the title shifted by offset that reach into the
    // first extent points.
    void drawCopies(QPainter& painter, double offset, double extent);
    // Where the server draws the field: its rectangle and the part of it
    // that shows, in the window's pixels, at so many of them a point.
    struct ServerPlacement {
        QRect target;
        QRegion clip;
        double scale = 1;
    };
    // The placement, with the server's picture of the strip made ready; none
    // when the field must be repainted instead.
    std::optional<ServerPlacement> serverPlacement();
    // Has the X server draw the copies at offset; false when the field must
    // be repainted instead.
    bool drawStepOnServer(double offset);
    // Hands the steps after this one to the stepping thread, on the system
    // clock; takeStepsBack() returns them to the frames of the main thread,
    // stopStepping() only ends the thread's steps (the scroll is stopping).
    void handStepsOver(const ServerPlacement& placement);
    void takeStepsBack();
    void stopStepping();
    // Whether the field's pixels in host's window are its own: no widget
    // stacked above it, or above one of its ancestors, overlaps it, and no
    // effect applies to it or to an ancestor.
    bool isPlainlyOnTopWithin(const QWidget* host) const;
    // The strip of copies the server keeps, at scale: the backdrop, the
    // copies from offset 0, and a field's width more than one stride of the
    // cycle.
    QImage paintStrip(QImage::Format format, double scale, const QColor& backdrop);
    void releasePicture();

    AppearanceProvider& appearance_;
    const Clock& clock_;
    Scheduler& scheduler_;
    QString text_;
    std::optional<QColor> textColor_;
    std::optional<Content> content_;
    MarqueeMetrics metrics_;
    double measuredWidth_ = 0;
    double lineHeight_ = 0;
    bool isMarqueeRunning_ = false;
    int animationStartCount_ = 0;
    double startTime_ = 0;
    std::optional<Scheduler::TimerId> frame_;
    // The offset the copies were last painted at.
    std::optional<double> paintedOffset_;
    // The shaped title: its glyphs, and what they were shaped from.
    QList<QGlyphRun> glyphs_;
    double glyphsHeight_ = 0;
    std::optional<std::tuple<QString, QFont, double>> glyphsSource_;
    int textLayoutCount_ = 0;
    OpaqueBackdrop backdrop_;
    // What the server's picture of the strip was painted from and for; set
    // also when the server could not take it, so that is not tried each step.
    struct PictureSource {
        Content content;
        QColor backdrop;
        QFont font;
        WId window = 0;
    };
    std::unique_ptr<X11ServerPicture> picture_;
    std::optional<PictureSource> pictureSource_;
    int serverStepCount_ = 0;
    int pictureUploadCount_ = 0;
    // After the picture, so that its thread has ended before the picture goes.
    X11PictureStepper stepper_;
    bool handedOver_ = false;
    QPointer<QWindow> watchedWindow_;
    QMetaObject::Connection windowConnections_[3];
    std::function<double(const QString&, const QFont&)> measureForTest_;
};

} // namespace ferrotune
