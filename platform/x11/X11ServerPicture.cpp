/*
 * Keeps an image as a server-side pixmap and draws it into one window with copy requests. upload()
 * first checks that the window's depth, the server's pixel layout and the visual match the image
 * byte for byte, since the pixels are sent without conversion; then it creates the pixmap and its
 * graphics context and sends the rows in slices. copyTo() works from those two server objects
 * alone and keeps the last clip, and the destructor frees them while Qt's connection is still the
 * same one.
 */
#include <platform/x11/X11ServerPicture.h>

#include <platform/x11/X11Display.h>

#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ferrotune {
namespace {

// The visual with that id among the server's screens; none when unknown.
const xcb_visualtype_t* findVisual(xcb_connection_t* connection, xcb_visualid_t id)
{
    // Walks every screen, depth and visual in the setup data. The result points into that data,
    // which belongs to the connection, so it must not be freed or kept past it.
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem > 0;
         xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem > 0;
             xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == id) {
                    return visuals.data;
                }
            }
        }
    }
    return nullptr;
}

// Whether the server stores pixels of that depth as 32-bit words in this
// machine's (little-endian) byte order, rows padded to whole words.
bool storesDepthAsLittleEndianWords(xcb_connection_t* connection, std::uint8_t depth)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            // At 32 bits per pixel each row is already a whole number of words, so a pad of 32
            // bits or less adds no bytes.
            return formats.data->bits_per_pixel == 32 && formats.data->scanline_pad <= 32;
        }
    }
    return false;
}

} // namespace

QImage::Format X11ServerPicture::imageFormatFor(const QWindow& window)
{
    return window.format().hasAlpha() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

X11ServerPicture::X11ServerPicture(xcb_connection_t* connection, xcb_window_t window, QSize size)
    : connection_(connection), window_(window), size_(size)
{
}

std::unique_ptr<X11ServerPicture> X11ServerPicture::upload(const QWindow& window, const QImage& image)
{
    xcb_connection_t* connection = qtX11Connection();
    if (!connection || !window.handle() || image.isNull() || image.format() != imageFormatFor(window)) {
        return nullptr;
    }
    // winId() would create a missing platform window, which is why handle() is checked above.
    const auto id = static_cast<xcb_window_t>(window.winId());
    // Both requests go out before either reply is read, so the two answers cost one round trip.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, id);
    const xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(connection, id);
    const X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    const X11Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    if (!geometry || !attributes) {
        return nullptr;
    }
    // Premultiplied ARGB is what a 32-bit window holds; a 24-bit one ignores
    // the top byte of each pixel.
    const bool alpha = image.format() == QImage::Format_ARGB32_Premultiplied;
    // The pixmap takes the window's depth, and a copy between drawables needs equal depths, so an
    // image that does not fit is refused here.
    if (geometry->depth != (alpha ? 32 : 24) || !storesDepthAsLittleEndianWords(connection, geometry->depth)) {
        return nullptr;
    }
    const xcb_visualtype_t* visual = findVisual(connection, attributes->visual);
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || visual->red_mask != 0xFF0000U ||
        visual->green_mask != 0xFF00U || visual->blue_mask != 0xFFU) {
        return nullptr;
    }

    const int width = image.width();
    const int height = image.height();
    // Positions in the requests are signed 16-bit, so 32767 is the largest side that can be
    // addressed.
    if (width > 0x7FFF || height > 0x7FFF) {
        return nullptr;
    }
    const auto stride = static_cast<std::size_t>(width) * 4;
    // The server states its limit in 4-byte units. With 65535 units the limit is 262140 bytes;
    // less the 24-byte request header, an image 1000 pixels wide (4000 bytes a row) goes up 65
    // rows at a time.
    const std::size_t limit = std::size_t{xcb_get_maximum_request_length(connection)} * 4;
    const std::size_t rowsPerRequest =
        limit > sizeof(xcb_put_image_request_t) ? (limit - sizeof(xcb_put_image_request_t)) / stride : 0;
    // Not even one row fits into a request.
    if (rowsPerRequest == 0) {
        return nullptr;
    }

    // From here the picture owns the server objects, and an early return frees what its destructor
    // finds set.
    std::unique_ptr<X11ServerPicture> picture(new X11ServerPicture(connection, id, image.size()));
    picture->pixmap_ = xcb_generate_id(connection);
    // Checked, at the price of a round trip, so that a server without room for the pixmap is
    // noticed before any pixels are sent.
    const xcb_void_cookie_t created = xcb_create_pixmap_checked(connection, geometry->depth, picture->pixmap_, id,
                                                                static_cast<std::uint16_t>(width),
                                                                static_cast<std::uint16_t>(height));
    if (X11Reply<xcb_generic_error_t> error(xcb_request_check(connection, created)); error) {
        // The id names nothing on the server, so the destructor must not free it.
        picture->pixmap_ = 0;
        return nullptr;
    }
    // Copies raise no exposure events: what the window does not show is
    // simply not drawn.
    const std::uint32_t noExposures = 0;
    picture->gc_ = xcb_generate_id(connection);
    xcb_create_gc(connection, picture->gc_, picture->pixmap_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);

    std::vector<std::uint8_t> rows;
    for (int top = 0; top < height;) {
        // The last slice takes what is left: 150 rows at 65 a request go as 65, 65 and 20.
        const int count = static_cast<int>(std::min<std::size_t>(rowsPerRequest, std::size_t(height - top)));
        const std::uint8_t* data = image.constScanLine(top);
        // The request expects rows without gaps. An image whose lines are longer than its pixels
        // is packed into a buffer first; otherwise its own memory is sent directly.
        if (std::size_t(image.bytesPerLine()) != stride) {
            rows.resize(stride * std::size_t(count));
            for (int row = 0; row < count; ++row) {
                std::copy_n(image.constScanLine(top + row), stride, rows.begin() + std::ptrdiff_t(stride) * row);
            }
            data = rows.data();
        }
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, picture->pixmap_, picture->gc_,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(count), 0,
                      static_cast<std::int16_t>(top), 0, geometry->depth,
                      static_cast<std::uint32_t>(stride * std::size_t(count)), data);
        top += count;
    }
    xcb_flush(connection);
    return picture;
}

X11ServerPicture::~X11ServerPicture()
{
    // Qt may be gone first at exit: the server frees what a closed
    // connection held.
    if (qtX11Connection() != connection_) {
        return;
    }
    if (gc_) {
        xcb_free_gc(connection_, gc_);
    }
    if (pixmap_) {
        xcb_free_pixmap(connection_, pixmap_);
    }
    xcb_flush(connection_);
}

void X11ServerPicture::copyTo(QPoint source, const QRect& target, const QRegion& clip)
{
    // Cuts the wanted part down to what the picture holds, so the server is never asked for pixels
    // outside the pixmap.
    const QRect from = QRect(source, target.size()).intersected(QRect(QPoint(0, 0), size_));
    if (from.isEmpty() || clip.isEmpty()) {
        return;
    }
    // The clip stays set in the graphics context, so steps with an unchanged clip send only the
    // copy.
    if (!clipSet_ || clip != clip_) {
        std::vector<xcb_rectangle_t> rectangles;
        for (const QRect& rect : clip) {
            rectangles.push_back(xcb_rectangle_t{static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                                                 static_cast<std::uint16_t>(rect.width()),
                                                 static_cast<std::uint16_t>(rect.height())});
        }
        xcb_set_clip_rectangles(connection_, XCB_CLIP_ORDERING_UNSORTED, gc_, 0, 0,
                                static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
        clip_ = clip;
        clipSet_ = true;
    }
    // Moves the target by as much as was cut off at the left and top. With source (-5, 0), a
    // target at (50, 5) of 100x20 and a picture of 80x20, columns 0 to 79 land at (55, 5).
    const QPoint to = target.topLeft() + (from.topLeft() - source);
    xcb_copy_area(connection_, pixmap_, window_, gc_, static_cast<std::int16_t>(from.x()),
                  static_cast<std::int16_t>(from.y()), static_cast<std::int16_t>(to.x()), static_cast<std::int16_t>(to.y()),
                  static_cast<std::uint16_t>(from.width()), static_cast<std::uint16_t>(from.height()));
    // Sends the copy now; otherwise it could sit in the output buffer until a later request.
    xcb_flush(connection_);
}

} // namespace ferrotune
