#include "session/SessionWindow.h"
#include "session/SessionOwnerSupport.h"

#include "gateway/session/RdpApiControl.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/SessionBrowserReports.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionStateMachine.h"

#include <QDebug>

using sessionowners::lockNotAcquired;

std::shared_ptr<rdpSettings> SessionWindow::settings() const
{
    return sessionowners::settingsOf(m_view.context);
}

bool SessionWindow::ui_init()
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "ui_init");
        return false;
    }
    SessionConnectionRecord& record = m_view.record;
    FerrowSettings& ferrow = record.ferrow;
    if (s->Fullscreen) {
        const QRect screen = get_screen_geometry(record.monitorChoice);
        s->DesktopWidth = uint32_t(ScreenWidth(screen));
        s->DesktopHeight = uint32_t(ScreenHeight(screen));
        ferrow.sizeFromLocalScreen = true;
    } else if (s->DesktopWidth == 0) {
        const QRect screen = get_screen_geometry(record.monitorChoice);
        s->DesktopWidth = uint32_t(AdjustAlignToFour(screen.right() - screen.left() + 1));
        s->DesktopHeight = uint32_t(AdjustAlignToFour(screen.bottom() - screen.top() + 1));
        ferrow.sizeFromLocalScreen = true;
    }

    ferrow.localWidth = s->DesktopWidth;
    ferrow.localHeight = s->DesktopHeight;
    if (can_resize_local_screen()) {
        ferrow.localWidth = uint32_t(AdjustAlignToFour(int(ferrow.localWidth)));
        ferrow.localHeight = uint32_t(AdjustAlignToFour(int(ferrow.localHeight)));
    }

    m_view.seamless.protocol->SaveScreenCount(1);
    const QRect work = get_workarea_geometry(record.monitorChoice);
    const QRect screen = get_screen_geometry(record.monitorChoice);
    const QRect metrics(QPoint(work.left() - screen.left(), work.top() - screen.top()),
                        QPoint(work.left() + AdjustAlignToFour(work.width()) - 1 - screen.left(),
                               work.top() + AdjustAlignToFour(work.height()) - 1 - screen.top()));
    m_view.seamless.protocol->SaveClientMonitorMetrics(metrics, 0);
    return true;
}

void SessionWindow::ui_deinit()
{
    if (m_view.context)
        m_view.releaseResources(*m_view.context);
}

bool SessionWindow::ui_create_window()
{
    if (!ui_init()) {
        m_view.machine->Cancel(eFailedToInitializeUI, QString(), 0);
        return false;
    }
    if (const std::shared_ptr<rdpSettings> s = settings()) {
        const QSize size(int(s->DesktopWidth), int(s->DesktopHeight));
        if (can_resize_local_screen()) {
            m_view.record.ferrow.localWidth = s->DesktopWidth;
            m_view.record.ferrow.localHeight = s->DesktopHeight;
        }
        m_view.surfaces.surface->createScreenImage(size);
    }
    m_view.reports.setTitle();
    return true;
}

void SessionWindow::ui_destroy_window()
{
    m_view.record.browserReported = false;
}

QRect SessionWindow::get_workarea_geometry(int) const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "get_workarea_geometry");
        return QRect(QPoint(0, 0), QPoint(-1, -1));
    }
    return QRect(QPoint(0, 0), QPoint(int(s->DesktopWidth) - 1, int(s->DesktopHeight) - 1));
}

QRect SessionWindow::get_screen_geometry(int screen) const
{
    return get_workarea_geometry(screen);
}

void SessionWindow::SetResizeDesktop(unsigned width, unsigned height)
{
    m_view.record.requestedWidth = width;
    m_view.record.requestedHeight = height;
}

bool SessionWindow::can_resize_local_screen() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "can_resize_local_screen");
        return false;
    }
    if (m_view.record.seamlessType != kSeamlessNone)
        return false;
    return !s->Fullscreen;
}

void SessionWindow::DesktopResize()
{
    if (m_view.surfaces.surface)
        m_view.surfaces.surface->ui_resize_window();
}

bool SessionWindow::OnResizeDesktop()
{
    SessionConnectionRecord& record = m_view.record;
    if (!record.remoteResizeEnabled)
        return false;
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "OnResizeDesktop");
        return false;
    }
    const std::shared_ptr<rdpContext>& context = m_view.context;
    // The host resizes a running desktop only through its display control
    // channel (MS-RDPEDISP), open once the user is logged on.
    IRdpDisplayControl* disp = context->channels ? context->channels->GetDispContext() : nullptr;
    if (!disp)
        return false;
    rdpState& display = record.displayState;
    if (int(record.requestedWidth) == display.Width && int(record.requestedHeight) == display.Height)
        return false;
    // The size asked for, also for a later connection.
    s->DesktopWidth = record.requestedWidth;
    s->DesktopHeight = record.requestedHeight;
    // Only a layout that went out changes the session's size: otherwise the
    // host never heard of it and keeps its desktop.
    if (!disp->AskForNewDesktopSize(int(record.requestedWidth), int(record.requestedHeight)))
        return false;
    if (record.requestedWidth == 0 || record.requestedHeight == 0)
        return false;
    display.Width = int(record.requestedWidth);
    display.Height = int(record.requestedHeight);
    if (context->rdp() && context->rdp()->update())
        context->rdp()->update()->DesktopResize();
    return true;
}

void SessionWindow::ui_resize_window()
{
    SessionConnectionRecord& record = m_view.record;
    const rdpState& display = record.displayState;
    const std::shared_ptr<ISessionSurface>& surface = m_view.surfaces.surface;
    const QSize size(display.Width, display.Height);
    const ScreenImageResult result = surface ? surface->createScreenImage(size) : ScreenImageResult::Failed;
    record.ferrow.localWidth = uint32_t(display.Width);
    record.ferrow.localHeight = uint32_t(display.Height);
    if (result == ScreenImageResult::Failed) {
        qWarning().noquote() << QStringLiteral("ui_resize_window: no screen image of %1x%2")
                                    .arg(size.width())
                                    .arg(size.height());
        return;
    }
    // The same size again (a re-activation after Deactivate All): the
    // browser keeps its picture and the frame detection its state; a
    // DesktopSize would make the browser start from a blank desktop that
    // the host, which drew it already, does not draw again.
    if (size == m_desktopSizeShown)
        return;
    // An image of the size is there (made now or kept): the browser and the
    // frame detection follow the host's size.
    const std::shared_ptr<rdpContext>& context = m_view.context;
    if (context && context->rdp() && !context->rdp()->passThrough) {
        if (const std::shared_ptr<RdpApiControl> control = m_view.control.lock())
            control->DesktopSize(size);
        m_desktopSizeShown = size;
        // A screen image kept from an earlier connection holds a picture
        // the browser, on its blank desktop, no longer has.
        if (result == ScreenImageResult::Kept && m_shownBefore)
            m_pictureLost = true;
        // The display control channel opens only after logon: a new size
        // with it is a resize of a logged-on desktop.
        if (context->channels && context->channels->GetDispContext()) {
            m_view.reports.ReportRdpState(QStringLiteral("Logged in"));
            record.browserReported = true;
        }
    }
    surface->initFrameDetection(false, -1);
    surface->afterScreenSizeChanged();
}

void SessionWindow::setDisplayState(int depth, int width, int height)
{
    rdpState& state = m_view.record.displayState;
    state.ColorDepth = depth;
    state.Width = width;
    state.Height = height;
}
