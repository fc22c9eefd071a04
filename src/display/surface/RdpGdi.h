#pragma once

// The drawing surface of one browser session. It keeps the session's screen
// image, the picture of the remote desktop as the server knows it, and runs
// on it every drawing operation graphics decoding produces. Around every
// paint it tells the session's frame detector which rectangle is about to
// change and which did change, with the kind of drawing; where the detector
// allows it, it also forwards the operation to the browser as a display
// command, so that the browser draws it without receiving pixels.
//
// The paint bracket every operation follows:
//   1. announce: before_paint (the detector's beforeDrawRect, then the
//      client clip rule below); forwarded orders go through
//      before_paint_rect / before_paint_path, which cut the rectangle to
//      the clip;
//   2. forward the display command, with the order's own coordinates, when
//      display commands are allowed: a detector is installed, it answers
//      shouldGenerateDisplayCommands() and the browser interface is there;
//   3. paint on the screen image through the painter, under the clip;
//   4. report: after_paint (the detector's afterDrawRect).
// Client clip rule: the browser is sent SetClipRect at most once per clip,
// and only when a forwarded command reaches beyond it; ui_reset_clip sends
// ResetClipRect when one was sent.
//
// One object plays three roles: the session's (ISessionSurface), the
// browser gateway's debug commands' (IDrawingSurface) and graphics
// decoding's (IRdpGdi). It lives on its session's connection thread, where
// every call arrives; it takes no locks, and its weak links are locked per
// use: a link that is gone makes only the step that needs it do nothing.
//
// The pixels of the desktop save order are the painter's DesktopSaveStore;
// the pointer shapes are RdpCursor's.

#include "display/surface/DisplayTypes.h"
#include "display/surface/FrameDetector.h"
#include "display/surface/RdpCursor.h"
#include "display/surface/RdpPainter.h"
#include "gateway/session/DisplayContract.h"
#include "graphics/IRdpGdi.h"
#include "session/DisplayContract.h"

#include <QObject>
#include <QPainter>
#include <QPainterPath>

#include <memory>

class IDisplaySession;
class QThread;
class RdpApiDisplay;

class RdpGdi final : public QObject, public ISessionSurface, public IDrawingSurface, public IRdpGdi {
public:
    // The composition mode of each raster operation; a constant table,
    // shared by every session.
    static const QPainter::CompositionMode st_RopToCompositionMode[16];
    static QPainter::CompositionMode compositionMode(RasterOp rop) { return st_RopToCompositionMode[rop & 0x0F]; }

    // Takes the session's display family when the session is there. detectors
    // makes the frame detectors initFrameDetection installs (empty: none).
    // The object is moved to `thread`, its session's connection thread.
    RdpGdi(std::weak_ptr<IDisplaySession> session, FrameDetectorFactory detectors, QThread* thread);
    ~RdpGdi() override;
    RdpGdi(const RdpGdi&) = delete;
    RdpGdi& operator=(const RdpGdi&) = delete;

    // ---- the screen image (ISessionSurface, IDrawingSurface)
    ScreenImageResult createScreenImage(const QSize& size) override;
    QImage* screenImage() override;
    RdpPainter& painter() { return m_painter; }
    const RdpPainter& painter() const { return m_painter; }

    // ---- the frame detector
    // Installs the detector of the algorithm (-1: the session's; any value
    // but 0 is the region-based one), flushing the old one first when
    // flushFirst is set. Nothing happens without the session.
    void initFrameDetection(bool flushFirst, int algorithm) override;
    IFrameDetection* frameDetector() override { return m_detector.get(); }
    FrameDetector* currentDetector() const { return m_detector.get(); }
    void afterScreenSizeChanged() override;

    // ---- the paint bracket
    void before_paint(bool clientClipNeeded, const QRect& area, const QRect& changed, RdpImageType type,
                      RdpCommand command, const QPoint& point);
    void after_paint(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                     const QPoint& point);
    // The announcement of a forwarded order; returns the paint rectangle
    // (the rectangle cut to the clip).
    QRect before_paint_rect(const QRect& rect, RdpCommand command, const QPoint& point);
    // The same for a path: its bounding rectangle, aligned outward to whole
    // pixels and widened by one pixel at the right and the bottom.
    QRect before_paint_path(const QPainterPath& path, RdpCommand command, const QPoint& point);
    QRect calcPaintRect(const QRect& rect) const;
    // Whether forwarded orders are also sent as display commands now.
    bool displayCommandsAllowed();
    // Whether the screen image exists; before the first one, drawing
    // operations are dropped, with one log line per session.
    bool hasScreenImage(const char* operation);

    // ---- painting on the screen image, under the clip
    void fillRect(const QRect& rect, Qt::GlobalColor colour, RasterOp rop);
    void fillRect(const QRect& rect, const QColor& colour, RasterOp rop);
    void fillRect(const QRect& rect, const QBrush& brush, RasterOp rop);
    void RdpStrokePath(const QPainterPath& path, const QPen& pen, RasterOp rop);
    void RdpFillPath(const QPainterPath& path, const QBrush& brush, RasterOp rop);
    void drawImage(const QPoint& destination, const QImage& image, const QRect& source, RasterOp rop);

    // ---- codec and glyph paints (IRdpGdi)
    // The part of rect inside the screen is announced and reported; the
    // image handed out is the screen image itself (null while there is none).
    QImage* before_paint_codec(const QRect& rect) override;
    void after_paint_codec(const QRect& rect) override;
    void draw_image(const QRect& rect, const QImage& image) override;
    QPainter* before_glyph(const QRect& rect) override;
    void after_glyph(const QRect& rect) override;

    // ---- clip (IRdpGdi)
    void ui_set_clip(const QRect& rect) override;
    void ui_reset_clip() override;
    bool clientClipSet() const { return m_clientClipSet; }

    // ---- notices (IRdpGdi, ISessionSurface)
    void set_in_frame(bool begin) override;
    void ui_bell(uint32_t, uint32_t) override {}
    void rfx_started(bool started) override;
    void nsc_used(bool used) override;
    void ui_resize_window() override;

    // ---- output to the browser
    // Sends the part of rect inside the screen image as one ImageBlt at the
    // quality. The image views the screen's memory (no copy); the gateway
    // encodes it while the instruction is built. Neither asks nor tells the
    // frame detector: it is the detectors' own output path.
    void paint(const QRect& rect, int quality);
    // The whole screen at quality 99.
    void paint_screen() override;

    // ---- update cycle (a local window's; the browser path needs none)
    void ui_begin_update() { begin_update(); }
    void begin_update();
    void ui_end_update();
    bool end_update(bool);

    // ---- operations that do nothing
    void paint() {}
    void debug_fill(const QRect&, const QColor&) {}
    void ui_set_paint_disabled(bool) {}
    void ui_cache_image(const QImage&, int, int) {}
    void ui_cache_image(const QByteArray&, int, int) {}

    // ---- drawing orders and pointers
    void ui_paint_bitmap(const QRect& rect, const RemoteImage& image) override;
    void ui_dstblt(const DSTBLT_ORDER& order) override;
    void ui_patblt(const PATBLT_ORDER& order) override;
    void patblt_solid_color(RasterOp rop, const QRect& rect, const QColor& color) override;
    void ui_scrblt(const SCRBLT_ORDER& order) override;
    void ui_scrblt(const QRect& rect, const QPoint& source, RasterOp rop) override;
    void ui_opaque_rect(const OPAQUE_RECT_ORDER& order) override;
    void ui_multi_opaque_rect(const MULTI_OPAQUE_RECT_ORDER& order) override;
    void ui_lineto(const LINE_TO_ORDER& order) override;
    void ui_polyline(const POLYLINE_ORDER& order) override;
    void ui_polygon_sc(const POLYGON_SC_ORDER& order) override;
    void ui_polygon_cb(const POLYGON_CB_ORDER& order) override;
    void ui_ellipse_sc(const ELLIPSE_SC_ORDER& order) override;
    void ui_ellipse_cb(const ELLIPSE_CB_ORDER& order) override;
    void ui_save_bitmap(const SAVE_BITMAP_ORDER& order) override;
    void ui_memblt(const MEMBLT_ORDER& order) override;
    void ui_mem3blt(const MEM3BLT_ORDER&) override {}
    void ui_cache_brush(const CACHE_BRUSH_ORDER& order) override;
    void ui_create_cursor(const POINTER_NEW_UPDATE& pointer) override;
    void ui_set_cursor(uint16_t cacheIndex) override;
    void ui_set_null_cursor() override;
    void ui_set_default_cursor() override;
    void ui_move_pointer(int x, int y) override;

    // ---- block transfers
    // The eight bytes of each hatch style (MS-RDPEGDI 2.2.2.2.1.1.2.3,
    // BrushHatch), the first byte the bottom row; styles above 5 paint with
    // eight zero bytes.
    static const uint8_t st_hatchPatterns[6][8];
    void patblt_brush_bitmap(RasterOp rop, const QRect& rect, const uint8_t (&bytes)[8], const QColor& foreground,
                             const QColor& background);
    void patblt_hatched_brush(RasterOp rop, const QRect& rect, const rdpBrush& brush, const QColor& foreground,
                              const QColor& background);
    void patblt_cached_brush_bitmap(RasterOp rop, const QRect& rect, uint8_t index, const QColor& foreground,
                                    const QColor& background);
    void patblt_cached_color_brush(RasterOp rop, const QRect& rect, uint8_t index);
    // Moves the pixels of rect from source inside the screen image, under
    // the clip and the raster operation, overlap-safe; rows and columns
    // whose destination or source lies outside the screen are skipped.
    void moveInRdpScreen(const QRect& rect, const QPoint& source, RasterOp rop);

    // The rectangles of an image blit: the destination under the clip and
    // inside the screen, the part of the image that lands there, and the
    // part of the destination whose pixels change.
    struct MembltRects {
        QRect destination;
        QRect source;
        QRect changed;
    };
    MembltRects computeFinalRects(const QRect& rect, const QImage& image, const QPoint& source) const;
    MembltRects prepareForMemblt(RasterOp rop, const QRect& rect, const QImage& image, const QPoint& source) const;
    // The smallest rectangle, in screen coordinates, holding every pixel of
    // the source rectangle of image that differs from the screen at `at`;
    // the null rectangle when none does.
    static QRect findChangedRect(const QImage& screen, const QPoint& at, const QImage& image, const QRect& source);
    // Image blit of the source rectangle of an image at rect's top-left,
    // painted on the server only.
    void q_imageblt(RasterOp rop, const QRect& rect, const QImage& image, const QPoint& source);
    // Cached-bitmap blit forwarded to the browser's image cache.
    void q_clientblt(RasterOp rop, const QRect& rect, const MEMBLT_ORDER& order, const QPoint& source,
                     RdpImageType type);

    // ---- pointer shapes
    // The ui_ forms run the cursor's operation on the surface's thread: at
    // once when called there, else by a blocking queued call while that
    // thread runs (the caller's pointer data stays valid until the
    // conversion is done), and not at all, with a log line, once it has
    // stopped.
    // Browsers that show inverting pointers get black-and-white pointers as
    // two monochrome images; the gateway decides from the browser's hello
    // and tells the surface through its session.
    void ui_has_xor_cursor() override;
    // The graphics state of the session's newest connection, while it lives.
    void connection_graphics(std::weak_ptr<rdpConnectionGraphics> connection) override { m_connection = connection; }
    std::shared_ptr<rdpConnectionGraphics> connectionGraphics() const { return m_connection.lock(); }
    RdpCursor& cursor() { return *m_cursor; }

    // ---- ellipses: outlined, filled, or filled with a
    // one-bit pattern
    void ui_draw_ellipse(RasterOp rop, const QRect& rect, const QColor& colour);
    void ui_fill_ellipse(RasterOp rop, const QRect& rect, const QColor& colour);
    void ui_fill_ellipse(RasterOp rop, const QRect& rect, const uint8_t (&bytes)[8], const QColor& foreground,
                         const QColor& background);

    // ---- desktop save and restore: the paint bracket and the browser's
    // command around the painter's DesktopSaveStore
    void ui_desktop_save(uint32_t position, const QRect& rect);
    void ui_desktop_restore(uint32_t position, const QRect& rect);

    // The links, for the orders and the detectors.
    const std::weak_ptr<IDisplaySession>& sessionLink() const { return m_session; }
    const std::weak_ptr<RdpApiDisplay>& displayApiLink() const { return m_displayApi; }
    // Whether the session's drawing-order trace is on.
    bool orderTrace() const;

private:
    void setCompositionMode(RasterOp rop);
    template <typename Call>
    void onOwnThread(const char* operation, Call&& call);

    std::weak_ptr<IDisplaySession> m_session;
    std::unique_ptr<FrameDetector> m_detector;
    std::weak_ptr<RdpApiDisplay> m_displayApi;
    std::unique_ptr<RdpCursor> m_cursor;
    RdpPainter m_painter;
    bool m_clientClipSet = false;
    FrameDetectorFactory m_detectors;
    bool m_droppedOrdersLogged = false;
    std::weak_ptr<rdpConnectionGraphics> m_connection;
};
