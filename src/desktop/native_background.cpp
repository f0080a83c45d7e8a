/*
 * Gives an X11 window a back pixel, so that the server can fill it before the first frame.
 * setNativeBackground finds the connection and the window id, backgroundPixel looks up the
 * window's visual and turns the colour into a pixel value, and scaledToMask fits one channel into
 * its bits. Without XCB, or on another platform, a valid call succeeds and changes nothing.
 */
#include "desktop/native_background.h"

#include <QGuiApplication>
#include <QWindow>

#ifdef QUORVEL_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#endif

namespace qv {

#ifdef QUORVEL_HAVE_XCB
namespace {

// `component` (0-255) placed into the bits of `mask`.
quint32 scaledToMask(int component, quint32 mask)
{
    // An empty mask has no set bit for the loop below to stop at.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!(mask & (1u << shift)))
        ++shift;
    const quint32 top = mask >> shift;
    // Rescales 0-255 to the width of the mask: component 128 with mask 0xf800 gives shift 11 and
    // top 31, 128 * 31 / 255 rounds to 16, and the result is 0x8000.
    return (quint32(qRound(double(component) * double(top) / 255.0)) << shift) & mask;
}

// The pixel value of `color` in the visual of `window`; nothing when the
// visual is not a true-colour one (no such server is in use today).
std::optional<quint32> backgroundPixel(xcb_connection_t *c, xcb_window_t window, const QColor &color)
{
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (!attributes)
        return std::nullopt;
    // Copied out first, as the reply is heap memory that the caller has to free.
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem; xcb_screen_next(&screen)) {
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth)) {
            for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem; xcb_visualtype_next(&type)) {
                if (type.data->visual_id != visual)
                    continue;
                if (type.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR
                    && type.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)
                    return std::nullopt;
                quint32 pixel = scaledToMask(color.red(), type.data->red_mask)
                    | scaledToMask(color.green(), type.data->green_mask) | scaledToMask(color.blue(), type.data->blue_mask);
                // A visual with alpha keeps its remaining bits opaque.
                if (depth.data->depth == 32)
                    pixel |= ~(type.data->red_mask | type.data->green_mask | type.data->blue_mask);
                return pixel;
            }
        }
    }
    return std::nullopt;
}

} // namespace
#endif

bool setNativeBackground(QWindow *window, const QColor &color)
{
    if (!window || !color.isValid())
        return false;
#ifdef QUORVEL_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const auto id = xcb_window_t(window->winId());
    const std::optional<quint32> pixel = backgroundPixel(c, id, color);
    if (!pixel)
        return false;
    const quint32 value = *pixel;
    xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXEL, &value);
    // xcb queues requests; without the flush this one could wait until something else is sent.
    xcb_flush(c);
    return true;
#else
    Q_UNUSED(color);
    return true;
#endif
}

} // namespace qv
