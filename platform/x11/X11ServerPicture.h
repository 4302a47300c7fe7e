#pragma once

// A picture kept in the X server for one window, copied into it on request.
//
// The pixels go to the server once; each copy afterwards is a single small
// request on Qt's connection, with no pixels sent and no answer awaited, so
// a picture that only moves (a scrolling line of text) costs the program
// next to nothing per step, where a repaint through Qt would paint, upload
// and wait for the server each time. What is copied bypasses Qt's image of
// the window: the caller keeps that image right by painting the same there
// whenever Qt repaints the spot.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <xcb/xcb.h>

#include <memory>

class QWindow;

namespace ferrotune {

class X11ServerPicture {
public:
    // The format to paint a picture for the window in: the one Qt paints the
    // window in (premultiplied ARGB for a window with alpha, RGB32 without).
    static QImage::Format imageFormatFor(const QWindow& window);

    // Uploads the image for drawing into the window (in the window's
    // pixels). None off X11, for a window that has no X window yet, or when
    // the image does not suit it: a format other than imageFormatFor's, a
    // server that does not keep 32-bit pixels in this machine's byte order,
    // a visual that is not plain 8-bit RGB, or a server that refuses it.
    static std::unique_ptr<X11ServerPicture> upload(const QWindow& window, const QImage& image);

    ~X11ServerPicture();
    X11ServerPicture(const X11ServerPicture&) = delete;
    X11ServerPicture& operator=(const X11ServerPicture&) = delete;

    // The X window it draws into.
    xcb_window_t window() const { return window_; }
    QSize size() const { return size_; }

    // Copies the part of the picture that starts at source into target (in
    // the window's pixels), only where clip allows (window pixels too), and
    // sends the request. The parts of target beyond the picture are left
    // alone, as is all of it for an empty clip.
    void copyTo(QPoint source, const QRect& target, const QRegion& clip);

private:
    X11ServerPicture(xcb_connection_t* connection, xcb_window_t window, QSize size);

    xcb_connection_t* connection_;
    xcb_window_t window_;
    QSize size_;
    xcb_pixmap_t pixmap_ = 0;
    xcb_gcontext_t gc_ = 0;
    QRegion clip_;
    bool clipSet_ = false;
};

} // namespace ferrotune
