#pragma once

// The panel's rounded background: PlayerSurfaceView hosts one material view
// (a TokenSurfaceView, or any other backdrop the panel picks) filling it, and
// tells its window when the rounded shape changed size so the window can
// redraw its shadow. TokenSurfaceView paints the surface token as a rounded
// rectangle and repaints in the new colour whenever the appearance changes.
// Both are built in code only and used on the main thread.
//
// OpaqueBackdrop lets a small widget that repaints often (a scrolling title,
// the seek bar) paint the plain colour it stands on under itself: the widget
// is then opaque, and the window repaints only it instead of every surface
// beneath it as well. Not while an effect (a fade) applies to the widget or
// one of its ancestors: Qt would still leave the widget's area out when the
// ancestors beyond the effect paint, and the faded widget alone would show
// there, see-through.

#include <platform/appearance/AppearanceProvider.h>

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

class QPaintEvent;
class QPainter;

#include <functional>
#include <optional>

namespace ferrotune {

// The corner radius of the panel's surfaces, in logical pixels.
inline constexpr double surfaceCornerRadius = 14;

// The opaque colour a widget stands on, or none. A child of the widget.
class OpaqueBackdrop : public QObject {
    Q_OBJECT
public:
    explicit OpaqueBackdrop(QWidget& widget);

    // Sets the colour and repaints the widget. A translucent colour counts
    // as none: the widget is see-through again and what lies beneath shows.
    void set(std::optional<QColor> color);
    const std::optional<QColor>& color() const { return color_; }
    // Fills the part being painted with the colour, when there is one.
    void paint(QPainter& painter, const QPaintEvent& event) const;

    // Whoever puts an effect on root or takes it off calls this next: every
    // backdrop within root decides anew whether its widget is opaque.
    static void refreshWithin(QWidget& root);

private:
    // Whether the widget counts as opaque now: it has a colour, and no
    // effect applies to it or to an ancestor.
    bool isOpaque() const;
    void apply();

    QWidget& widget_;
    std::optional<QColor> color_;
};

class TokenSurfaceView : public QWidget {
    Q_OBJECT
public:
    explicit TokenSurfaceView(AppearanceProvider& appearance = AppearanceProvider::shared(), QWidget* parent = nullptr);

    // Resolves the surface colour for the current appearance and repaints.
    // Runs at creation and on every appearance change.
    void applyAppearance();
    // The colour the backdrop is painted with.
    QColor fillColor() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<AppearanceProvider> appearance_;
    QColor fill_;
};

class PlayerSurfaceView : public QWidget {
    Q_OBJECT
public:
    // Takes the material's geometry and hosts it as its only child, resized
    // with the view. Takes ownership of the material.
    explicit PlayerSurfaceView(QWidget* material, QWidget* parent = nullptr);

    QWidget* material() const { return material_; }
    // The size the window shadow was last recomputed for; none before the
    // first layout.
    std::optional<QSize> shadowSize() const { return shadowSize_; }
    // The rounded outline of the surface in its own coordinates.
    QPainterPath outline() const;

    // Asked to recompute the window shadow: after the first layout and after
    // every change of size, never for a layout that keeps the size.
    std::function<void()> onShadowInvalidated;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutSurface();

    QPointer<QWidget> material_;
    std::optional<QSize> shadowSize_;
};

} // namespace ferrotune
