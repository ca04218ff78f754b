#pragma once

// Small pictures put straight into a shown window on the X server, past
// Qt's backing store. Repainting the same square through the backing store
// costs a round trip to the server on every frame (the shared-memory image
// must not be written while the server may still read it); an animation a
// few pixels large is cheaper sent as the pixels themselves. Main thread
// only.

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <memory>

class QWindow;

namespace hearthmill::rows {

class X11FrameTarget {
  public:
    // None unless `window` is shown through xcb with 32-bit pixels Qt's
    // ARGB32 images hold as they are.
    static std::unique_ptr<X11FrameTarget> open(QWindow* window);
    ~X11FrameTarget();
    X11FrameTarget(const X11FrameTarget&) = delete;
    X11FrameTarget& operator=(const X11FrameTarget&) = delete;

    // The format pictures are put in.
    static constexpr QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    // `image` with its top left at `at`, in the window's device pixels. The
    // requests leave at the end of the event loop's pass, once for however
    // many pictures.
    void put(const QImage& image, QPoint at);

  private:
    X11FrameTarget(void* connection, std::uint32_t window, std::uint32_t context,
                   std::uint8_t depth);

    void* connection_;
    std::uint32_t window_;
    std::uint32_t context_;
    std::uint8_t depth_;
};

} // namespace hearthmill::rows
