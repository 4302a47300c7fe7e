// The reel's frame, paint snapshot and drawing: the cylinder profile, the
// per-row scale, dimming and opacity, the pooled row records, and the paint
// with its edge fade and keyboard focus mark.

#include <app/views/wheel/WheelPicker.h>

#include <app/texts/WheelTexts.h>
#include <app/views/wheel/WheelPickerInternals.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/PaintedPixels.h>

#include <QAccessible>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace ferrotune {

namespace {

// The sine and cosine used by profile(), at 0.56 and at 0.952, which is 0.56 times 1.7.
constexpr double sin056 = 0.5311861979208834;
constexpr double cos0952 = 0.5800550961730673;
constexpr double edgeInset = 2;

// A cylinder's sine profile up to 1.7 rows and its tangent beyond; 1 at 1.
double profile(double distance)
{
    // Offsets from the centre in row heights: 0 gives 0, 1 gives 1 and 2 gives about 1.72, so
    // outer rows move closer together. The straight part continues the slope at 1.7. The sine
    // alone would turn back beyond about 2.8 rows and let far rows slide inwards again.
    return (std::sin(0.56 * std::min(distance, 1.7)) + 0.56 * cos0952 * std::max(distance - 1.7, 0.0)) / sin056;
}

// Smoothstep of the distance, capped at one row.
double dimming(double distance)
{
    // Flat at both ends, so nothing jerks as a row reaches or leaves the centre: 0.25 gives 0.156,
    // 0.5 gives 0.5, and from 1 on it stays 1.
    const double m = std::min(distance, 1.0);
    return m * m * (3 - 2 * m);
}

// The opacity of a row fully dimmed, and of an excluded one.
double dimmedOpacity(bool increasedContrast)
{
    return increasedContrast ? 0.76 : 0.52;
}


Appearance lookOf(const QPointer<AppearanceProvider>& provider)
{
    // The pointer empties itself when the provider is destroyed. The light look is used then.
    return provider ? provider->appearance() : Appearance::light;
}

} // namespace

WheelPicker::StyledTitle& WheelPicker::styledTitle(std::int64_t display, bool favoriteColour)
{
    // Packs the row and its colour in one number: row 7 is 14 in the normal colour and 15 as a
    // favourite. Neither the text nor the appearance is part of the key, so a change of either
    // calls for emptying the cache.
    const std::int64_t key = display * 2 + (favoriteColour ? 1 : 0);
    if (StyledTitle* cached = titleCache_.object(key)) {
        return *cached;
    }
    auto* title = new StyledTitle;
    title->text = displayValues_[display];
    title->font = DesignTokens::Font::wheel();
    const auto& token = favoriteColour ? DesignTokens::Color::favorite() : DesignTokens::Color::wheelText();
    title->color = DesignTokens::Color::resolved(token, lookOf(appearance_));
    title->height = std::ceil(QFontMetricsF(title->font, this).height());
    ++titleBuildsForTest_;
    // The cache owns the title from here on and may delete older ones to make room. A reference
    // returned earlier should not be held across another call.
    titleCache_.insert(key, title);
    return *title;
}

// Builds the next frame in scratch_, compares it with the one shown and swaps the two if they
// differ. The motion code calls this on each step, so equal frames are cheap and the buffers are
// used again.
void WheelPicker::renderVisibleRows()
{
    checkThread();
    WheelFrame& frame = scratch_.model;
    frame.assign(displayValues_, position_, highlightedIndex_, dataRevision_);
    // The frame decides which row is highlighted. settle() and finishForScrollHandoff() later read
    // it from here.
    highlightedIndex_ = frame.highlightedIndex;
    const QRectF bounds(rect());
    // An equal frame neither repaints nor reports. Favourites, exclusions and the lock are not
    // compared themselves, so a change of these has to show in the model, as through
    // dataRevision_, to be drawn.
    if (snapshot_ && snapshot_->model == frame && snapshot_->bounds == bounds &&
        snapshot_->increasedContrast == increasedContrast_) {
        return;
    }
    scratch_.bounds = bounds;
    scratch_.increasedContrast = increasedContrast_;
    // Starts as true so that a frame without a centred row gets no column focus.
    bool centredExcluded = true;
    for (const WheelFrame::Row& row : frame.rows) {
        if (row.centered) {
            centredExcluded = excludedIndices_.contains(row.index);
        }
    }
    scratch_.isColumnFocused = isRangeLocked_ && visibleSelectedIndex_.has_value() && !centredExcluded;
    buildGlyphs(frame, scratch_);
    bindRows(frame, scratch_);
    if (snapshot_) {
        // The old snapshot's buffers go back to scratch_ and are filled again next time. Only the
        // first frame is copied.
        std::swap(*snapshot_, scratch_);
    } else {
        snapshot_.emplace(scratch_);
    }
    const WheelPaintSnapshot& shown = *snapshot_;
    update();
    // Last, because observers may move or stop the reel from inside this call, and by then the new
    // frame is in place.
    reportFrame(shown);
}

void WheelPicker::buildGlyphs(const WheelFrame& frame, WheelPaintSnapshot& snapshot)
{
    // Read once: a reel without a window of its own finds its screen anew
    // (and allocates) on every read.
    const double ratio = devicePixelRatioF();
    const double scale = ratio > 0 ? ratio : 2;
    const double width = std::max(snapshot.bounds.width() - 2 * edgeInset, 0.0);
    const double midY = snapshot.bounds.center().y();
    const double contrastOpacity = dimmedOpacity(increasedContrast_);
    // Glyph i belongs to frame row i. bindRows() and paintReel() rely on this pairing.
    snapshot.glyphs.resize(frame.rows.size());
    for (std::size_t i = 0; i < frame.rows.size(); ++i) {
        const WheelFrame::Row& row = frame.rows[i];
        const bool favorite = favoriteIndices_.contains(row.index);
        const bool excluded = excludedIndices_.contains(row.index);
        const double distance = std::abs(row.distance);
        // How far the row is dimmed, from 0 to 1. With column focus this holds for all rows off
        // the centre, otherwise only for excluded ones. The centre row always gets 0 and keeps its
        // size.
        const double k = (snapshot.isColumnFocused || excluded) ? dimming(distance) : 0;
        const double side = row.distance < 0 ? -1 : 1;
        // Dimmed rows also move up to 2 points outwards. One row below the centre under full
        // focus, the middle lies at midY + rowHeight + 2.
        const double centreY = midY + side * (rowHeight * profile(distance) + 2 * k);
        // Exclusion takes precedence: an excluded favourite is drawn in the normal colour.
        StyledTitle& title = styledTitle(row.index, favorite && !excluded);
        // Measuring text is costly, so the shortened title is kept until the width changes.
        if (title.elidedFor != width) {
            title.elided = QFontMetricsF(title.font, this).elidedText(title.text, Qt::ElideRight, width);
            title.elidedFor = width;
        }

        WheelPaintSnapshot::Glyph& glyph = snapshot.glyphs[i];
        glyph.text = title.text;
        glyph.drawn = title.elided;
        glyph.font = title.font;
        glyph.color = title.color;
        // At distance 1 the width factor is 0.72 + 0.28 * 0.538 = 0.871, and with k = 1 it shrinks
        // by a further 18 % to 0.714. The height factor goes from 0.835 to 0.684 in the same way.
        glyph.scaleX = (0.72 + 0.28 * std::exp(-0.62 * row.distance * row.distance)) * (1 - 0.18 * k);
        glyph.scaleY = (0.58 + 0.42 * std::exp(-0.5 * row.distance * row.distance)) * (1 - 0.18 * k);
        // Excluded rows have a fixed opacity, even in the centre. Others fade with k: at normal
        // contrast k = 0.5 gives 0.76 and k = 1 gives 0.52.
        glyph.opacity = excluded ? contrastOpacity : 1 - (1 - contrastOpacity) * k;
        // Rounded down to a whole device pixel: at a scale of 2, a top of 10.3 becomes 20.6, then
        // 20, so 10.0.
        const double top = std::floor((centreY - title.height / 2) * scale) / scale;
        glyph.rect = QRectF(edgeInset, top, width, title.height);
        glyph.locked = row.centered && isRangeLocked_ && visibleSelectedIndex_.has_value();
        glyph.favorite = favorite;
        glyph.excluded = excluded;
    }
}

void WheelPicker::bindRows(const WheelFrame& frame, const WheelPaintSnapshot& snapshot)
{
    if (frame.rows.empty()) {
        for (WheelRow& row : rows_) {
            // Only hidden is set. The slot keeps its old title and index, so readers have to check
            // hidden first.
            row.hidden = true;
        }
        if (!accessibleRows_.empty()) {
            accessibleRows_.clear();
        }
        return;
    }
    const double width = std::max(snapshot.bounds.width() - 2 * edgeInset, 0.0);
    const QPointF middle = snapshot.bounds.center();
    for (WheelRow& row : rows_) {
        row.hidden = true;
    }
    std::array<int, WheelViewport::poolSize> near{};
    std::size_t nearCount = 0;
    for (std::size_t i = 0; i < frame.rows.size(); ++i) {
        const WheelFrame::Row& source = frame.rows[i];
        const WheelPaintSnapshot::Glyph& glyph = snapshot.glyphs[i];
        // The slot follows from the row's running number, not from its place on the screen. A row
        // therefore keeps its slot while the reel turns, and a press on it stays with the same
        // title.
        const int slot = static_cast<int>(WheelViewport::wrapped(source.logical, WheelViewport::poolSize));
        WheelRow& row = rows_[slot];
        row.hidden = false;
        const double rowWidth = glyph.scaleX * width;
        const double rowHeightScaled = glyph.scaleY * rowHeight;
        const double centreY = glyph.rect.center().y();
        // The clickable area follows the scaled size around the drawn centre, so slotAt() finds a
        // row where its title is seen.
        row.frame = QRectF(middle.x() - rowWidth / 2, centreY - rowHeightScaled / 2, rowWidth, rowHeightScaled);
        row.representedDistance = source.distance;
        if (row.representedIndex != source.index || row.representedCentered != source.centered ||
            row.representedTitle != source.title) {
            // Shared strings: a row passing through allocates nothing.
            row.accessibilityTitle = source.title;
            row.representedIndex = source.index;
            row.representedCentered = source.centered;
            row.representedTitle = source.title;
        }
        // Rows close enough for assistive tools: at rest these are the distances -1, 0 and 1, and
        // halfway between two rows the four at 0.5 and 1.5 on either side.
        if (std::abs(source.distance) < 1.6) {
            near[nearCount++] = slot;
        }
    }
    if (!std::equal(accessibleRows_.begin(), accessibleRows_.end(), near.begin(), near.begin() + nearCount) ||
        accessibleRows_.size() != nearCount) {
        // The list is replaced before the event goes out, so a listener that asks for the children
        // at once gets the new ones.
        accessibleRows_.assign(near.begin(), near.begin() + nearCount);
        if (QAccessible::isActive()) {
            // The reel's accessible children are these rows.
            QAccessibleEvent event(this, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&event);
        }
    }
}

QString WheelPicker::accessibilityValueOf(const WheelRow& row) const
{
    QString value;
    // Puts the separator only between parts, so a row with a single state has none.
    const auto append = [&value](const QString& part) {
        if (!value.isEmpty()) {
            value += WheelTexts::valueSeparator();
        }
        value += part;
    };
    if (row.representedCentered && visibleSelectedIndex_) {
        // A locked column says so in place of "selected". Either applies to the centred row only,
        // and only if there is a selection.
        append(isRangeLocked_ ? WheelTexts::statePrefix() + vocabulary_[VocabularyTerm::lock] : WheelTexts::selected());
    }
    if (favoriteIndices_.contains(row.representedIndex)) {
        append(WheelTexts::favorite());
    }
    if (excludedIndices_.contains(row.representedIndex)) {
        append(WheelTexts::statePrefix() + vocabulary_[VocabularyTerm::exclude]);
    }
    return value;
}

void WheelPicker::reportFrame(const WheelPaintSnapshot& snapshot)
{
    if (onPaintedStylesForTest) {
        QStringList excluded;
        QStringList favorite;
        for (const auto& glyph : snapshot.glyphs) {
            // An excluded favourite is listed as excluded only, matching the way it is coloured.
            if (glyph.excluded) {
                excluded.append(glyph.text);
            } else if (glyph.favorite) {
                favorite.append(glyph.text);
            }
        }
        onPaintedStylesForTest(excluded, favorite);
    }
    if (onPresentationFrame) {
        onPresentationFrame(snapshot.model);
    }
    if (onFrameForTest) {
        onFrameForTest(snapshot.model);
    }
}

// MARK: - Painting

namespace {

// Rows fade out towards the top and bottom edges: an alpha mask of the
// layer's size, kept for the few sizes the reels have.
const QImage& edgeFadeMask(QSize pixels, double ratio)
{
    struct Entry {
        QSize pixels;
        double ratio = 0;
        QImage mask;
    };
    // Shared by all reels. The four places are refilled in turn, so a fifth size replaces the
    // first, and a returned reference is good only until its place is used again.
    static std::array<Entry, 4> masks;
    static std::size_t next = 0;
    for (const Entry& entry : masks) {
        if (entry.pixels == pixels && entry.ratio == ratio) {
            return entry.mask;
        }
    }
    Entry& entry = masks[next];
    next = (next + 1) % masks.size();
    entry.pixels = pixels;
    entry.ratio = ratio;
    entry.mask = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    entry.mask.setDevicePixelRatio(ratio);
    entry.mask.fill(Qt::transparent);
    // The painter works in points because the mask carries the pixel ratio, hence the division.
    const double height = pixels.height() / ratio;
    QLinearGradient fade(0, 0, 0, height);
    // Only the alpha matters, as the mask is applied with DestinationIn. In a reel 200 points high
    // it is 20 of 255 at the edges, 140 at 32 points, and full between 68 and 132.
    fade.setColorAt(0, QColor(0, 0, 0, qRound(0.08 * 255)));
    fade.setColorAt(0.16, QColor(0, 0, 0, qRound(0.55 * 255)));
    fade.setColorAt(0.34, QColor(0, 0, 0, 255));
    fade.setColorAt(0.66, QColor(0, 0, 0, 255));
    fade.setColorAt(0.84, QColor(0, 0, 0, qRound(0.55 * 255)));
    fade.setColorAt(1, QColor(0, 0, 0, qRound(0.08 * 255)));
    QPainter painter(&entry.mask);
    painter.fillRect(QRectF(0, 0, pixels.width() / ratio, height), fade);
    return entry.mask;
}

// The glyph's text drawn at full scale in its colour into the styled
// title's image; drawn again only when its text, colour, width or pixel
// ratio changed.
template <typename Title>
const QImage& titleImage(Title& title, const WheelPaintSnapshot::Glyph& glyph, double ratio)
{
    const double width = glyph.rect.width();
    if (title.imageRatio == ratio && title.imageWidth == width && title.imageColor == glyph.color &&
        title.imageText == glyph.drawn) {
        return title.image;
    }
    // At least one pixel each way, because an image of size zero is null and cannot be painted on.
    const QSize pixels(std::max(1, int(std::ceil(width * ratio))), std::max(1, int(std::ceil(title.height * ratio))));
    // An image of the right size is drawn over again instead of being allocated anew, which is why
    // it is cleared below.
    if (title.image.size() != pixels) {
        title.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    title.image.setDevicePixelRatio(ratio);
    title.image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is handed out for drawing.
        QPainter painter(&title.image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(glyph.font);
        painter.setPen(glyph.color);
        painter.drawText(QRectF(0, 0, width, title.height), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                         glyph.drawn);
    }
    // Noted only after drawing. These four values are what the check at the top compares next
    // time.
    title.imageText = glyph.drawn;
    title.imageColor = glyph.color;
    title.imageWidth = width;
    title.imageRatio = ratio;
    return title.image;
}

// Draws image at the painter's origin, one band of rows at a time: the
// raster engine hands a blend of more than about a hundred rows to its
// thread pool, allocating a task for each part. A band of 64 rows is drawn
// on this thread; the device pixels come out the same.
void drawInBands(QPainter& painter, const QImage& image)
{
    constexpr int bandRows = 64;
    const double ratio = image.devicePixelRatio();
    const int width = image.width();
    for (int top = 0; top < image.height(); top += bandRows) {
        // The last band takes what is left: 150 rows are drawn as 64, 64 and 22. The target is
        // given in points, the source in pixels.
        const int rows = std::min(bandRows, image.height() - top);
        painter.drawImage(QRectF(0, top / ratio, width / ratio, rows / ratio), image, QRectF(0, top, width, rows));
    }
}

} // namespace

QPainter& WheelPicker::layerPainter(QSize pixels, double ratio)
{
    if (!layerPainter_ || layer_.size() != pixels || layer_.devicePixelRatioF() != ratio) {
        // The painter must go before layer_ is replaced, since a QPainter may not outlive the
        // image it paints on.
        layerPainter_.reset();
        layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(ratio);
        layerPainter_ = std::make_unique<QPainter>(&layer_);
        layerPainter_->setRenderHint(QPainter::SmoothPixmapTransform);
    }
    QPainter& glyphs = *layerPainter_;
    glyphs.resetTransform();
    glyphs.setOpacity(1);
    // Source mode overwrites the old pixels with transparent ones. In the normal mode a
    // transparent fill would leave the last frame in place. Normal mode is set again afterwards,
    // as paintReel() leaves the painter in DestinationIn.
    glyphs.setCompositionMode(QPainter::CompositionMode_Source);
    glyphs.fillRect(QRectF(QPointF(0, 0), QSizeF(pixels) / ratio), QColor(Qt::transparent));
    glyphs.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return glyphs;
}

void WheelPicker::paintReel(QPainter& painter)
{
    // The focus mark goes straight to the widget, below the titles. It is not part of the layer,
    // so the edge fade does not touch it.
    if (hasKeyboardFocus_ && isActiveWindow()) {
        QColor mark = DesignTokens::Color::resolved(DesignTokens::Color::textPrimary(), lookOf(appearance_));
        mark.setAlphaF(0.045f);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(mark);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 6, 6);
        painter.restore();
    }
    if (!snapshot_ || snapshot_->glyphs.empty()) {
        return;
    }
    const WheelPaintSnapshot& shown = *snapshot_;
    // The ratio of the device painted on, which need not be the screen's when the reel is painted
    // into an image.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels.isEmpty()) {
        return;
    }
    {
        // Each title is its cached image, scaled about the row's centre and
        // faded: no text is laid out while the reel turns.
        QPainter& glyphs = layerPainter(pixels, ratio);
        const QRectF bounds(rect());
        const auto& rows = shown.model.rows;
        for (std::size_t i = 0; i < shown.glyphs.size() && i < rows.size(); ++i) {
            const auto& glyph = shown.glyphs[i];
            if (!glyph.rect.intersects(bounds)) {
                continue;
            }
            // Looks the title up with the same colour choice as buildGlyphs(). If the cache has
            // let it go meanwhile, it is built again here.
            const QImage& image =
                titleImage(styledTitle(rows[i].index, glyph.favorite && !glyph.excluded), glyph, ratio);
            const QPointF centre = glyph.rect.center();
            glyphs.setOpacity(glyph.opacity);
            // Scales about the row's centre: with a centre at x = 100 and a factor of 0.8, 100
            // maps to 80 + 20 = 100 and stays put.
            glyphs.setTransform(QTransform(glyph.scaleX, 0, 0, glyph.scaleY, centre.x() * (1 - glyph.scaleX),
                                           centre.y() * (1 - glyph.scaleY)));
            glyphs.drawImage(glyph.rect.topLeft(), image);
        }
        // The mask has to cover the whole layer at full strength, so the last row's scale and
        // opacity are undone first.
        glyphs.resetTransform();
        glyphs.setOpacity(1);
        // Keeps the titles only as far as the mask is opaque. Done on the separate layer, because
        // on the widget itself it would also fade the background.
        glyphs.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        drawInBands(glyphs, edgeFadeMask(pixels, ratio));
    }
    drawInBands(painter, layer_);
}

void WheelPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintReel(painter);
}

void WheelPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The bounds are part of the snapshot, so a new size gives new places and shortened titles
    // even when the reel stands still.
    renderVisibleRows();
}

// MARK: - Observation hooks

QStringList WheelPicker::stagedTitlesForTest() const
{
    QStringList titles;
    if (snapshot_) {
        for (const auto& glyph : snapshot_->glyphs) {
            // The full title, not the shortened one that is drawn.
            titles.append(glyph.text);
        }
    }
    return titles;
}

QStringList WheelPicker::favoriteTitlesForTest() const
{
    QStringList titles;
    if (snapshot_) {
        for (const auto& glyph : snapshot_->glyphs) {
            if (glyph.favorite && !glyph.excluded) {
                titles.append(glyph.text);
            }
        }
    }
    return titles;
}

bool WheelPicker::favoriteAttributesAreRedForTest() const
{
    if (!snapshot_) {
        return false;
    }
    const QColor red = DesignTokens::Color::resolved(DesignTokens::Color::favorite(), lookOf(appearance_));
    // Stays false when no row qualifies, so a reel without favourites in view does not pass as
    // correct. The two checks below work the same way.
    bool any = false;
    for (const auto& glyph : snapshot_->glyphs) {
        if (glyph.favorite && !glyph.excluded) {
            any = true;
            if (glyph.color != red) {
                return false;
            }
        }
    }
    return any;
}

bool WheelPicker::neutralAttributesAreUniformForTest() const
{
    if (!snapshot_) {
        return false;
    }
    const QColor neutral = DesignTokens::Color::resolved(DesignTokens::Color::wheelText(), lookOf(appearance_));
    bool any = false;
    for (const auto& glyph : snapshot_->glyphs) {
        // Locked rows are left to lockedTextMatchesRegularForTest().
        if (!glyph.favorite && !glyph.locked && !glyph.excluded) {
            any = true;
            if (glyph.color != neutral || glyph.font != DesignTokens::Font::wheel()) {
                return false;
            }
        }
    }
    return any;
}

bool WheelPicker::lockedTextMatchesRegularForTest() const
{
    if (!snapshot_) {
        return false;
    }
    const Appearance look = lookOf(appearance_);
    bool any = false;
    for (const auto& glyph : snapshot_->glyphs) {
        if (glyph.locked && !glyph.excluded) {
            any = true;
            // A lock must not change the look: the row is held to the colour it would have without
            // it, favourite or normal.
            const auto& token = glyph.favorite ? DesignTokens::Color::favorite() : DesignTokens::Color::wheelText();
            if (glyph.color != DesignTokens::Color::resolved(token, look) ||
                glyph.font != DesignTokens::Font::wheel()) {
                return false;
            }
        }
    }
    return any;
}

namespace {

// How much ink a paint of a reel holds in the centre row's band and in the
// rest, where the rows off the centre are.
struct BandInk {
    double centre = 0;
    double around = 0;
};

BandInk bandInk(const PaintedPixels& painted, const QRectF& bounds, double rowHeight)
{
    const double centre =
        painted.inkIn(QRectF(bounds.left(), bounds.center().y() - rowHeight / 2, bounds.width(), rowHeight));
    // What is left after the centre band is taken off the whole, so both values come from the same
    // paint.
    return {centre, painted.inkIn(bounds) - centre};
}

bool nearlyEqual(double a, double b, double share)
{
    // The tolerance is a share of the larger value: with 0.02, 98 and 100 count as equal. Two
    // zeros do as well.
    return std::abs(a - b) <= share * std::max(a, b);
}

// The share of the ink around the centre that the focus leaves at most, of
// the dimmed opacity: the rows' smaller size and their place further out in
// the edge fade leave 0.4 to 0.52 of their ink, their opacity the rest.
constexpr double dimmedInkShare = 0.7;

} // namespace

PaintedPixels WheelPicker::paintedWithFocus(std::optional<bool> focused)
{
    // Without a wish the reel is painted as it stands. The same happens when there is no frame to
    // vary.
    if (!focused || !snapshot_) {
        return PaintedPixels(*this);
    }
    WheelPaintSnapshot& current = *snapshot_;
    WheelPaintSnapshot variant;
    variant.model = current.model;
    variant.bounds = current.bounds;
    variant.increasedContrast = current.increasedContrast;
    variant.isColumnFocused = *focused;
    // Builds the glyphs anew for the wanted focus from the same rows, so the two variants differ
    // in nothing else.
    buildGlyphs(variant.model, variant);
    // The variant stands in for the shown frame during one paint and is swapped out right after.
    // No update is requested and no observer is told, so the pixels must be taken between the two
    // swaps.
    std::swap(current, variant);
    PaintedPixels painted(*this);
    std::swap(current, variant);
    return painted;
}

// Compares three paints: the reel as it is, with focus and without. First the focus must make a
// visible difference at all, then the reel as shown must match the expected one.
bool WheelPicker::paintsColumnFocus(bool focused)
{
    const QRectF bounds(rect());
    const BandInk shown = bandInk(paintedWithFocus(std::nullopt), bounds, rowHeight);
    const BandInk withFocus = bandInk(paintedWithFocus(true), bounds, rowHeight);
    const BandInk plain = bandInk(paintedWithFocus(false), bounds, rowHeight);
    // The most ink that focus may leave around the centre: 0.7 * 0.52 = 0.364 of the plain paint,
    // or 0.7 * 0.76 = 0.532 with increased contrast.
    const double dimmedShare = dimmedInkShare * dimmedOpacity(snapshot_ && snapshot_->increasedContrast);
    // Some ink around the centre is required, since 0 <= 0 would otherwise pass for an empty reel.
    // The centre row is not dimmed, so its ink may differ by 2 % at most.
    const bool focusShows = plain.around > 0 && withFocus.around <= dimmedShare * plain.around &&
                            nearlyEqual(withFocus.centre, plain.centre, 0.02);
    const BandInk& expected = focused ? withFocus : plain;
    return focusShows && nearlyEqual(shown.centre, expected.centre, 0.01) &&
           nearlyEqual(shown.around, expected.around, 0.01);
}

bool WheelPicker::showsColumnFocusForTest()
{
    // Both the state and the pixels have to agree. The state is asked first, which spares the
    // three paints when it already says no.
    return hasColumnFocusForTest() && paintsColumnFocus(true);
}

bool WheelPicker::showsNoColumnFocusForTest()
{
    return !hasColumnFocusForTest() && paintsColumnFocus(false);
}

bool WheelPicker::hasSongTooltips() const
{
    return std::any_of(rows_.begin(), rows_.end(), [](const WheelRow& row) { return !row.toolTip.isEmpty(); });
}

} // namespace ferrotune
