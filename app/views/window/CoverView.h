#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace ferrotune {

class AppearanceProvider;

// The artwork square of the player's header: rounded, filled with the cover
// placeholder colour, showing the loaded artwork scaled to fill (cropping the
// longer side) or, without artwork, the disc pictogram. Clicks pass through
// it, so the header drags the window.
class CoverView : public QWidget {
    Q_OBJECT

public:
    static constexpr double cornerRadius = 5;

    explicit CoverView(AppearanceProvider& appearance, QWidget* parent = nullptr);

    // The artwork; a null image shows the placeholder.
    void setArtwork(const QImage& artwork);
    const QImage& artwork() const { return artwork_; }
    bool isPlaceholderVisible() const { return artwork_.isNull(); }
    // Where the placeholder pictogram sits.
    static QRect placeholderFrame() { return QRect(6, 6, 20, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<AppearanceProvider> appearance_;
    QImage artwork_;
};

} // namespace ferrotune
