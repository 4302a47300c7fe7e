/*
 * Opens X connections that belong to the caller, and looks up the one Qt uses, which stays Qt's.
 */
#include <platform/x11/X11Display.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

namespace ferrotune {

std::optional<X11Display> openX11Display(const QByteArray& display)
{
    int screenNumber = 0;
    xcb_connection_t* handle = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!handle || xcb_connection_has_error(handle)) {
        // A failed xcb_connect still returns an object that has to be released.
        if (handle) {
            xcb_disconnect(handle);
        }
        return std::nullopt;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(handle));
    // Display ":0.1" gives screen number 1, so the iterator moves one step past the first screen.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(handle);
        return std::nullopt;
    }
    return X11Display{handle, screens.data->root, screenNumber};
}

xcb_connection_t* qtX11Connection()
{
    // There may be no application object, and other platforms have no X11 interface; both give
    // null.
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace ferrotune
