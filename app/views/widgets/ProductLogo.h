#pragma once

// The product logo, drawn in code: a ring with a short highlight arc inside
// it and, optionally, a dot in the brand colour at its centre, like a small
// record. Its design box is 18 x 18 logical pixels; every figure below is in
// that box with the origin at the top left.
//
// The tray icon cannot be tinted by the desktop the way a template image is,
// so the status accent (the brand dot) is painted into the tray pixmaps at
// the place statusAccentFrame() gives for the pixmap's box, where the logo's
// own dot would be.

#include <platform/appearance/AppearanceProvider.h>

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class QPainter;

namespace ferrotune {

namespace ProductLogo {

inline constexpr double designSize = 18;
// The ring: the circle inscribed in this square, stroked 1.5 wide.
inline constexpr QRectF ringRect{1.2, 3.0, 12.5, 12.5};
// The common centre of the ring, the arc and the dot.
inline constexpr QPointF centre{7.45, 9.25};
// The highlight arc: radius 4, from 115 to 175 degrees counter-clockwise,
// stroked 1 wide with round caps.
inline constexpr double arcRadius = 4;
inline constexpr double arcStartDegrees = 115;
inline constexpr double arcSweepDegrees = 60;
// The accent dot: the circle inscribed in this square.
inline constexpr QRectF accentRect{6.1, 7.9, 2.7, 2.7};

// The brand colour.
const QColor& accent();

// Strokes the ring, then the arc, in `ink`, in the painter's current
// coordinates taken as the 18 x 18 design box.
void drawOutline(QPainter& painter, const QColor& ink);
// The whole logo scaled into `box`.
void draw(QPainter& painter, const QRectF& box, const QColor& ink, bool includesAccent);
// The logo as an image of `size` x `size` logical pixels at the given device
// pixel ratio, transparent around the shapes.
QImage image(const QColor& ink, bool includesAccent, double size = designSize, double devicePixelRatio = 1);
// A tray pixmap of `pixels` x `pixels`: the outline in `ink`, the status
// accent on top.
QImage trayImage(int pixels, const QColor& ink);
// The tray icon at 16, 22, 24, 32 and 48 pixels.
QIcon trayIcon(const QColor& ink);
// The logo as a scalable SVG document (viewBox 0 0 18 18).
QByteArray svg(const QColor& ink, bool includesAccent);

} // namespace ProductLogo

// The rectangle of the accent dot for a logo drawn into `imageBox`: the dot
// scales with the box. With no box (or an empty one), an 18 x 18 box centred
// in `bounds` is used.
QRectF statusAccentFrame(const std::optional<QRectF>& imageBox, const QRectF& bounds);

// A transparent overlay that paints the accent dot over a logo drawn without
// it (for example on a button). Clicks pass through it; it is not an
// accessibility element.
class StatusLogoAccentView : public QWidget {
    Q_OBJECT
public:
    explicit StatusLogoAccentView(QWidget* parent = nullptr);

    // Where the logo image is drawn, in this view's coordinates; none centres
    // an 18 x 18 box.
    void setImageBox(std::optional<QRectF> box);
    QRectF accentFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QRectF> imageBox_;
};

// The placeholder artwork tile of the welcome page: a rounded tile in the
// cover placeholder colour with the logo inside, following the appearance.
class WelcomeArtworkView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeArtworkView(AppearanceProvider& appearance = AppearanceProvider::shared(),
                                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<AppearanceProvider> appearance_;
};

} // namespace ferrotune
