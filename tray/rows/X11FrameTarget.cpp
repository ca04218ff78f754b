/*
 * Sends small images directly to an X11 window over Qt's own xcb connection. X11FrameTarget::open
 * checks that the window's pixels match the image layout and creates a graphics context, put
 * queues an image with it, and the destructor frees it. Both put and the destructor leave sending
 * to one Flusher, which flushes once before the event loop blocks. Targets share that Flusher, and
 * put needs the application's connection to be alive still.
 */
#include "tray/rows/X11FrameTarget.hpp"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QSysInfo>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace hearthmill::rows {

namespace {

xcb_connection_t* xcbConnection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Pictures of one pass leave in one write, as the event loop goes to
// sleep: no extra pass of the loop for it.
class Flusher final : public QObject {
  public:
    static Flusher* forConnection(xcb_connection_t* c) {
        // The QPointer turns null when the application deletes its child, so a later application
        // gets a new Flusher rather than a dangling one.
        static QPointer<Flusher> flusher;
        if (flusher == nullptr) {
            auto* dispatcher = QAbstractEventDispatcher::instance(qGuiApp->thread());
            if (dispatcher == nullptr) {
                return nullptr;
            }
            // Goes with the application, and its connection with it.
            flusher = new Flusher(c, qGuiApp);
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, flusher,
                    &Flusher::flushPending);
        }
        // A Flusher bound to another connection is no use here; null makes the caller flush at
        // once.
        return flusher->connection_ == c ? flusher : nullptr;
    }

    // Three pictures put in one pass set this flag three times and cause a single xcb_flush.
    void flushSoon() { pending_ = true; }

  private:
    Flusher(xcb_connection_t* c, QObject* parent) : QObject(parent), connection_(c) {}

    void flushPending() {
        if (pending_) {
            pending_ = false;
            xcb_flush(connection_);
        }
    }

    xcb_connection_t* connection_;
    bool pending_ = false;
};

void flushSoon(xcb_connection_t* c) {
    if (Flusher* flusher = Flusher::forConnection(c)) {
        flusher->flushSoon();
    } else {
        xcb_flush(c);
    }
}

// The pixmap format the server keeps pixels of `depth` in.
const xcb_format_t* formatOf(const xcb_setup_t* setup, std::uint8_t depth) {
    const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
    const int count = xcb_setup_pixmap_formats_length(setup);
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth) {
            return &formats[i];
        }
    }
    return nullptr;
}

} // namespace

std::unique_ptr<X11FrameTarget> X11FrameTarget::open(QWindow* window) {
    xcb_connection_t* c = xcbConnection();
    // The handle is checked before winId is called below, because winId would create a native
    // window where none exists yet.
    if (c == nullptr || window == nullptr || window->handle() == nullptr ||
        QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        return nullptr;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return nullptr;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (geometry == nullptr) {
        return nullptr;
    }
    const std::uint8_t depth = geometry->depth;
    // xcb allocates replies with malloc and leaves them to the caller, so the depth is copied out
    // first.
    std::free(geometry);
    // xRGB or ARGB in 32-bit words, as the image holds them.
    const xcb_format_t* format = formatOf(setup, depth);
    // Depth alone does not settle the layout: a server may pack depth 24 into 24 bits per pixel,
    // and 32-bit image words would then be misread.
    if ((depth != 24 && depth != 32) || format == nullptr || format->bits_per_pixel != 32) {
        return nullptr;
    }
    const xcb_gcontext_t context = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, context, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    return std::unique_ptr<X11FrameTarget>(new X11FrameTarget(c, id, context, depth));
}

X11FrameTarget::X11FrameTarget(void* connection, std::uint32_t window, std::uint32_t context,
                               std::uint8_t depth)
    : connection_(connection), window_(window), context_(context), depth_(depth) {}

X11FrameTarget::~X11FrameTarget() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // Once the application is gone the connection pointer must not be used; the server drops the
    // context itself when the connection closes.
    if (xcbConnection() == c) {
        xcb_free_gc(c, context_);
        flushSoon(c);
    }
}

void X11FrameTarget::put(const QImage& image, QPoint at) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // This also turns away a null image, whose format is invalid.
    if (image.format() != format) {
        return;
    }
    // Z pixmap data is whole pixels row by row. Rows of 32-bit pixels need no padding, so a 16 by
    // 16 image is 16 * 16 * 4 = 1024 bytes.
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, context_,
                  static_cast<std::uint16_t>(image.width()),
                  static_cast<std::uint16_t>(image.height()), static_cast<std::int16_t>(at.x()),
                  static_cast<std::int16_t>(at.y()), 0, depth_,
                  static_cast<std::uint32_t>(image.sizeInBytes()), image.constBits());
    flushSoon(c);
}

} // namespace hearthmill::rows
