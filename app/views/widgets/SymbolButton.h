#pragma once

#include <app/views/widgets/DesignTokens.h>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>

#include <optional>
#include <variant>

namespace ferrotune {

class AppearanceProvider;

// A borderless button without focus ring that shows a pictogram (or, with no
// pictogram, its title) in a tint. The tint is either a design token, resolved
// for the appearance at every paint, or a fixed colour. Optionally it sits on
// a round disc, and it can carry the countdown ring of the selection grace.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    using Tint = std::variant<DesignTokens::AdaptiveColor, QColor>;

    explicit SymbolButton(AppearanceProvider& appearance, QWidget* parent = nullptr);

    // The pictogram (an image from symbolImage); a null image shows the title.
    void setSymbol(const QImage& symbol);
    const QImage& symbol() const { return symbol_; }

    void setTint(const Tint& tint);
    const Tint& tint() const { return tint_; }
    // The tint for the current appearance.
    QColor tintColor() const;

    // A disc behind the pictogram, filling the button; none draws none.
    void setDisc(std::optional<DesignTokens::AdaptiveColor> disc);

    // The countdown ring: an ellipse inset 1 point inside the button, drawn
    // from its start up to strokeEnd (0...1), 1.5 wide.
    void setRingHidden(bool hidden);
    bool isRingHidden() const { return ringHidden_; }
    void setRingStrokeEnd(double strokeEnd);
    double ringStrokeEnd() const { return ringStrokeEnd_; }
    void setRingColor(const DesignTokens::AdaptiveColor& color);

    // The accessibility label and the tooltip, from one plain text.
    void setLabel(const QString& label);
    QString label() const { return accessibleName(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<AppearanceProvider> appearance_;
    QImage symbol_;
    Tint tint_;
    std::optional<DesignTokens::AdaptiveColor> disc_;
    bool ringHidden_ = true;
    double ringStrokeEnd_ = 1;
    std::optional<DesignTokens::AdaptiveColor> ringColor_;
};

} // namespace ferrotune
