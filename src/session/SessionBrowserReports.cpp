/*
 * Turns the session's record, settings and machine state into what the browser is told, and keeps
 * the logged-in count and the log file in step with the session. The view holds references to the
 * session's own pointers, so each call sees the current context; the browser's families are weak
 * and are locked per use, and a report whose receiver is gone is dropped. mark_connected() and
 * mark_logged_in() mark the way up, and sessionClosed() undoes the count.
 */
#include "session/SessionBrowserReports.h"
#include "session/SessionOwnerSupport.h"

#include "gateway/session/IBrowserConnection.h"
#include "gateway/session/IBrowserLink.h"
#include "gateway/session/IBrowserOutput.h"
#include "gateway/session/RdpApiControl.h"
#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/ClientIdentity.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionEndTexts.h"
#include "session/SessionStateMachine.h"
#include "shell/Translations.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

using sessionowners::lockNotAcquired;

std::shared_ptr<rdpSettings> SessionBrowserReports::settings() const
{
    return sessionowners::settingsOf(m_view.context);
}

QString SessionBrowserReports::imageQualityName(int quality, int losslessType)
{
    // Quality 100 alone is not enough: with lossless type 2 it is named lossless, with type 1 it
    // falls through to best quality.
    if (quality == 100 && losslessType > 1)
        return TR(STR_LOSSLESS);
    if (quality > 94)
        return TR(STR_BEST_QUALITY);
    if (quality > 74)
        return TR(STR_HIGH_QUALITY);
    if (quality >= 40)
        return TR(STR_GOOD_QUALITY);
    if (quality >= 20)
        return TR(STR_FAIR_QUALITY);
    // The tests run downwards, so only values below 20 get here: 0 and negatives are not
    // accelerated, and 1 to 19 are left for low quality.
    if (quality <= 0)
        return TR(STR_NOT_ACCELERATED);
    return TR(STR_LOW_QUALITY);
}

QString SessionBrowserReports::displayHostText(const rdpSettings& s)
{
    QString text = s.ServerDnsName.isEmpty() ? s.ServerHostname : s.ServerDnsName;
    if (s.ServerPort != 0 && s.ServerPort != int32_t(SessionConnectionRecord::sm_default_rdp_port))
        text += QLatin1Char(':') + QString::number(s.ServerPort);
    return text;
}

void SessionBrowserReports::ReportRdpState(const QString& state)
{
    const std::shared_ptr<rdpSettings> s = settings();
    // The host text and the negotiation flags both come from the settings, so without them no
    // state is sent, only the failed lock noted.
    if (!s) {
        lockNotAcquired(__LINE__, "ReportRdpState");
        return;
    }
    if (const std::shared_ptr<RdpApiControl> control = m_view.control.lock())
        control->State(state, displayHostText(*s), QString::number(s->NegotiationFlags));
}

void SessionBrowserReports::mark_connected()
{
    m_view.record.connectionState = SessionConnectionRecord::Connected;
    ReportRdpState(QStringLiteral("Connected"));
    m_view.record.browserReported = true;
    // Comes last, so that whatever the machine does on success finds the record already connected
    // and reported. The machine pointer is not tested and must be set.
    m_view.machine->Success();
}

void SessionBrowserReports::ReopenBrowserSession(bool pictureLost)
{
    const std::shared_ptr<IBrowserLink> browser = m_view.browser.lock();
    if (!browser)
        return;
    // A reopened browser is always drawn again. One that was not reopened goes on only if its
    // picture was lost and it is neither closed nor ended; with pictureLost false it still shows a
    // valid picture and is left alone.
    if (browser->Reopen())
        qInfo("Host connection back: the browser is drawn again");
    else if (!pictureLost || browser->isClosed() || browser->isEnded())
        return;
    // What the browser shows is from before the drop, or the blank desktop
    // the new connection's first activation gave it, whatever ended the
    // connection before; the screen image kept what the host drew. A
    // browser that runs the protocol itself draws on its own.
    const std::shared_ptr<rdpContext>& context = m_view.context;
    const bool passThrough = context && context->rdp() && context->rdp()->passThrough;
    if (passThrough || !m_view.surfaces.drawing)
        return;
    // Painting must precede the two output calls below, which close the frame and send what has
    // been gathered.
    m_view.surfaces.drawing->paint_screen();
    // The whole screen is a frame of its own and leaves now: a quiet
    // desktop sends nothing after it that would take it along.
    if (const std::shared_ptr<IBrowserOutput> output = m_view.output.lock()) {
        output->frameCompleted(false);
        output->SendCurrentData("ReopenBrowserSession");
    }
}

void SessionBrowserReports::mark_logged_in()
{
    qDebug("User logged in successfully");
    // Set before the settings are looked up, so resizing is enabled even when the method returns
    // early; the log line and the count need the settings.
    m_view.record.remoteResizeEnabled = true;
    ReportRdpState(QStringLiteral("Active"));
    ReportRdpState(QStringLiteral("Start"));
    ReportRdpState(QStringLiteral("Logged in"));
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return;
    if (const std::shared_ptr<IBrowserConnection> connection = m_view.connection.lock())
        connection->writeLog(
            QStringLiteral("RDP host Operating system: %1 %2").arg(s->OsMajorType).arg(s->OsMinorType));
    // The flag lets repeated logons raise the process's count only once, and tells sessionClosed()
    // whether there is one to take back.
    if (!m_loggedInCounted) {
        PortavoStatus::IncreaseLoggedInSessionCount();
        m_loggedInCounted = true;
    }
}

void SessionBrowserReports::setTitle()
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return;
    const SessionConnectionRecord& record = m_view.record;
    QString title = s->WindowTitle;
    // A configured window title is used as it is; host, quality, recording and color depth go only
    // into the built one.
    if (title.isEmpty()) {
        const QString host = s->ServerDnsName.isEmpty() ? s->ServerHostname : s->ServerDnsName;
        // The four texts are filled in by one arg() call, so a percent sign inside the host name
        // is not taken for a placeholder.
        title = QStringLiteral("%1%2 -  %3  -  %4")
                    .arg(record.gatewayMarker, host, _CorvanFerrowClient(),
                         imageQualityName(int(s->ImageQuality), int(s->TrueLosslessType)));
        if (s->RecordingMode != 0) {
            const QString type = s->RecordingMode == 1 ? QStringLiteral("record")
                                 : s->RecordingMode == 2 ? QStringLiteral("play")
                                                         : QString();
            title += QStringLiteral(" %1:\"%2\" ").arg(type, s->RecordingName);
        }
        // A depth of 16 adds " (16-bit color)"; 24 and 32 add nothing.
        if (record.displayState.ColorDepth <= 23)
            title += QStringLiteral(" (%1-bit color)").arg(record.displayState.ColorDepth);
    }
    // Kept even when no control can be locked, so title() still answers the latest one.
    m_title = title;
    if (const std::shared_ptr<RdpApiControl> control = m_view.control.lock())
        control->Title(title);
}

void SessionBrowserReports::sendServerSettings()
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return;
    if (const std::shared_ptr<RdpApiControl> control = m_view.control.lock())
        control->ServerSettings(int(s->OsMajorType), int(s->OsMinorType));
}

QString SessionBrowserReports::print_disconnect_reason() const
{
    return disconnectReasonText(m_view.machine->storedCode());
}

void SessionBrowserReports::log_session_info(const QString& text)
{
    if (m_sessionLogFile.isEmpty())
        return;
    QFile file(m_sessionLogFile);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    // Declared after the file and so destroyed before it, which flushes the text while the file is
    // still open.
    QTextStream out(&file);
    out << text
        << QStringLiteral("\nNumberOfBytesReceived: %1\nNumberOfBytesSent: %2\n")
               .arg(m_view.record.bytesReceived)
               .arg(m_view.record.bytesSent);
}

void SessionBrowserReports::sessionClosed()
{
    // Clearing the flag makes a second call leave the count alone, though it would write the
    // closing log line again.
    if (m_loggedInCounted) {
        PortavoStatus::DecreaseLoggedInSessionCount();
        m_loggedInCounted = false;
    }
    log_session_info(QStringLiteral("Session closed"));
}

// ---- the connection state as the browser side reads it

IConnectionState::EngineState SessionBrowserReports::engineState() const
{
    // A copy, because the view holds only a reference to the session's pointer, which may change
    // while this runs.
    const std::shared_ptr<rdpContext> context = m_view.context;
    if (!context || !context->rdp())
        return EngineState::None;
    return context->rdp()->connectionState() == CS_ACTIVE ? EngineState::Active : EngineState::Connecting;
}

void SessionBrowserReports::setEngineActive()
{
    const std::shared_ptr<rdpContext> context = m_view.context;
    if (context && context->rdp())
        context->rdp()->SetConnectionState(CS_ACTIVE);
}

RdpSetupView SessionBrowserReports::setupView() const
{
    const RdpSetup& setup = m_view.record.setup;
    RdpSetupView view;
    view.textOnly = setup.textOnly ? 1 : 0;
    view.imageCompression = setup.imageCompression;
    view.bulkCompression = setup.bulkCompression;
    view.renderMode = setup.renderMode;
    return view;
}

bool SessionBrowserReports::connectionImageSettings(int& quality, int& losslessType) const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return false;
    quality = int(s->ImageQuality);
    losslessType = int(s->TrueLosslessType);
    return true;
}
