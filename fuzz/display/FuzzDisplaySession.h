#pragma once

// The RDP session as the drawing surface sees it, for the display fuzz
// targets: real debug flags with the configuration's defaults, no browser
// session and no browser interface (so nothing is sent), a desktop of the
// given size.

#include "display/surface/IDisplaySession.h"
#include "display/surface/FrameDetector.h"
#include "display/surface/SessionDebugFlags.h"
#include "graphics/cache/BrushCache.h"

#include <array>

namespace fuzz_display {

inline int defaults(SettingLocation::Section, const wchar_t*, unsigned int value)
{
    return int(value);
}

class Session : public IDisplaySession {
public:
    Session() : flags(defaults) {}
    ClassificationSettings classificationSettings() const override { return ::classificationSettings(flags); }
    std::shared_ptr<IImageCompressor> jpegCompressor() override { return nullptr; }
    void writeConnectionLog(const QString&) override {}
    QSize desktopSize() const override { return desktop; }
    IDebugSwitches& debugFlags() override { return flags; }
    std::weak_ptr<IDisplayBrowser> browserSession() const override { return {}; }
    std::weak_ptr<RdpApiDisplay> displayApi() const override { return {}; }
    std::weak_ptr<RdpApiControl> controlApi() const override { return {}; }
    bool nativePassThrough() const override { return false; }
    std::shared_ptr<rdpBrushCache> brushCache() const override { return brushes; }
    std::shared_ptr<const uint32_t> palette() const override
    {
        return std::shared_ptr<const uint32_t>(colours, colours->data());
    }
    void ui_resize_window() override {}
    bool resetPaintTimer() override { return false; }

    SessionDebugFlags flags;
    QSize desktop;
    // The connection's brush cache and palette, as a connection has them.
    std::shared_ptr<rdpBrushCache> brushes = std::make_shared<rdpBrushCache>();
    std::shared_ptr<std::array<uint32_t, 256>> colours = std::make_shared<std::array<uint32_t, 256>>();
};

// A detector that checks what it is told: every rectangle it gets lies
// inside the screen (image paints) and, for announcements, has a changed
// area inside the area.
class CheckingDetector : public FrameDetector {
public:
    CheckingDetector(RdpGdi* surface, std::weak_ptr<IDisplaySession> session, QRect screen, bool clientCaching)
        : FrameDetector(surface, std::move(session), {}), m_screen(screen), m_clientCaching(clientCaching)
    {
    }
    void flushAllFrames(int) override {}
    void beforeParse() override {}
    void afterParse() override {}
    void beforeDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand, const QPoint&) override
    {
        checkImage(area, changed, type);
    }
    void afterDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                       const QPoint&) override
    {
        checkImage(area, changed, type);
        afterDrawRectRdp8Check(area, changed, type, command);
    }
    int computeCompressionQualityForClientCachedImage(const QImage&) override { return 90; }
    bool shouldUseClientSideCaching(const QRect&, RdpImageType) override { return m_clientCaching; }

private:
    void checkImage(const QRect& area, const QRect& changed, RdpImageType type)
    {
        if (type == IMAGE_NONE)
            return;
        if (area.isEmpty() || !m_screen.contains(area) || (!changed.isNull() && !area.contains(changed)))
            std::abort();
    }
    QRect m_screen;
    bool m_clientCaching;
};

} // namespace fuzz_display
