#pragma once

// The shared double of graphics decoding's drawing surface (IRdpGdi): a
// real 32-bit QImage that copies and solid fills paint into, under the
// current clip and within the image, and a log of every call. Raster
// operations other than the copy, black and white are the display's and
// are only recorded. Tests derive from it to record more or answer
// differently; every method is an override that calls nothing but this
// class.

#include "graphics/IRdpGdi.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gdi_fakes {

// One call on the surface: the operation's name, its rectangle (null when
// it has none) and its values (cache id and index of a memory blit, the
// bool of a notice, the cursor index, the pointer position, ...).
struct GdiCall {
    std::string name;
    QRect rect;
    std::vector<int64_t> values;
};

class FakeGdi : public IRdpGdi {
public:
    explicit FakeGdi(int width = 64, int height = 64, uint32_t fill = 0xFF000000u);
    ~FakeGdi() override;

    // The calls in order; the names of those made, the rectangles of one kind.
    std::vector<GdiCall> calls;
    std::vector<std::string> names() const;
    std::vector<QRect> rects(const std::string& name) const;
    int count(const std::string& name) const;
    // before_paint_codec and before_glyph not yet closed by their after call
    // (a caller must leave none).
    int openCodecPaints = 0;
    int openGlyphs = 0;
    // A bracket closed with another rectangle than it was opened with (an
    // empty one, for a codec that painted nothing, closes any).
    int mismatchedBrackets = 0;

    QImage image;
    // before_paint_codec and before_glyph answer null (no session image).
    bool noImage = false;
    bool clipped = false;
    QRect clip;

    uint32_t pixel(int x, int y) const;
    // The pixels of rect (inside the image), row by row.
    std::vector<uint32_t> pixels(const QRect& rect) const;

    QImage* before_paint_codec(const QRect& rect) override;
    void after_paint_codec(const QRect& rect) override;
    QImage* screenImage() override;
    void draw_image(const QRect& rect, const QImage& source) override;
    void ui_paint_bitmap(const QRect& rect, const RemoteImage& bitmap) override;
    QPainter* before_glyph(const QRect& rect) override;
    void after_glyph(const QRect& rect) override;
    void ui_set_clip(const QRect& rect) override;
    void ui_reset_clip() override;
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
    void ui_mem3blt(const MEM3BLT_ORDER& order) override;
    void ui_cache_brush(const CACHE_BRUSH_ORDER& order) override;
    void ui_create_cursor(const POINTER_NEW_UPDATE& pointer) override;
    void ui_set_cursor(uint16_t cacheIndex) override;
    void ui_set_null_cursor() override;
    void ui_set_default_cursor() override;
    void ui_move_pointer(int x, int y) override;
    void set_in_frame(bool begin) override;
    void ui_bell(uint32_t duration, uint32_t frequency) override;
    void rfx_started(bool started) override;
    void nsc_used(bool used) override;
    void ui_resize_window() override;
    // Kept, not recorded: it is wiring, not a paint.
    void connection_graphics(std::weak_ptr<rdpConnectionGraphics> state) override { connection = std::move(state); }
    std::weak_ptr<rdpConnectionGraphics> connection;

protected:
    void record(const std::string& name, const QRect& rect = QRect(), std::vector<int64_t> values = {});
    // Copies source's area at from, of rect's size, to rect's top-left:
    // only where rect meets the image and the clip, and the source has
    // pixels.
    void copy(const QRect& rect, const QImage& source, const QPoint& from);
    // Fills rect (within the image and the clip) with one pixel value.
    void fill(const QRect& rect, uint32_t value);
    // Black, white and the copy of a colour are painted; other raster
    // operations only recorded.
    void fillByRop(const QRect& rect, RasterOp rop, uint32_t color);
    QRect paintArea(const QRect& rect) const;

private:
    std::unique_ptr<QPainter> m_glyphPainter;
    std::vector<QRect> m_codecOpen, m_glyphOpen;
};

// The rectangle of an order's nLeftRect, nTopRect, nWidth, nHeight.
QRect orderRect(int32_t left, int32_t top, int32_t width, int32_t height);

} // namespace gdi_fakes
