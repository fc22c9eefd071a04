/*
 * Derives the settings that depend on more than one option, after the options have been applied.
 * The functions keep no state of their own: most read and write the settings record passed in, and
 * the placeholder step returns a new text. rdpc_client_final_remote_app changes display switches
 * that rdpc_client_final_performance_flags reads, so it has to run first.
 */
#include "settings/ClientFinalSteps.h"

#include "rdp/settings/Settings.h"
#include "settings/IClientBrowser.h"

#include <QUrl>

int rdpc_client_final_remote_app(rdpSettings& s, int seamlessType)
{
    // Without a program the answer is 1 whatever type was asked for. With one, -1 becomes 3, and
    // only type 3 sets RemoteApplicationMode.
    if (s.RemoteApplicationProgram.isEmpty())
        return 1;
    if (seamlessType == -1)
        seamlessType = 3;
    if (seamlessType == 3)
        s.RemoteApplicationMode = true;
    if (seamlessType != 1) {
        s.SpanMonitors = false;
        s.DisableThemes = true;
        s.DisableWallpaper = true;
        s.DisableMenuAnims = true;
        s.AllowDesktopComposition = false;
    }
    return seamlessType;
}

void rdpc_client_final_performance_flags(rdpSettings& s)
{
    s.DisableMenuAnims = true;
    s.DisableCursorBlinking = true;
    // Further bits are added to this base: font smoothing allowed and wallpaper disabled give 0x64
    // | 0x80 | 0x1 = 0xE5.
    uint32_t flags = 0x64; // menu animations, cursor shadow and cursor settings off
    if (s.AllowFontSmoothing)
        flags |= 0x80;
    if (s.AllowDesktopComposition)
        flags |= 0x100;
    if (s.DisableWallpaper)
        flags |= 0x1;
    if (s.DisableFullWindowDrag)
        flags |= 0x2;
    if (s.DisableThemes)
        flags |= 0x8;
    s.PerformanceFlags = flags;
}

void rdpc_client_final_server_name_text(rdpSettings& s)
{
    QString text = !s.ServerDnsName.isEmpty() ? s.ServerDnsName : s.ServerHostname;
    if (s.ServerPort != 0 && s.ServerPort != 3389)
        text += QLatin1Char(':') + QString::number(s.ServerPort);
    s.ServerNameText = text;
}

void rdpc_client_final_keyboard(rdpSettings& s, const SessionKeyboard& session)
{
    // Noted before the layout is filled in, because the code page below falls back to the layout
    // only when the options gave it.
    const bool fromArguments = s.KeyboardLayout != 0;
    if (!fromArguments) {
        s.KeyboardLayout = session.layout;
        if (s.KeyboardLayout == 0) {
            s.KeyboardLayout = 0x409;
            if (s.CodePage == 0)
                s.CodePage = session.codePage;
            return;
        }
    }
    if (s.KeyboardLayout == 0xE0010411) {
        s.KeyboardType = session.type;
        s.KeyboardSubType = session.subType;
        s.KeyboardFunctionKey = session.functionKeys;
    }
    if (s.CodePage == 0)
        s.CodePage = fromArguments ? s.KeyboardLayout : session.codePage;
}

void rdpc_client_final_gfx(rdpSettings& s)
{
    if (!s.SupportGraphicsPipeline)
        return;
    s.FastPathOutput = true;
    s.ColorDepth = 32;
    s.LargePointer = 1;
    s.FrameMarkerCommandEnabled = true;
}

QString rdpc_client_encode_browser_text(const QString& text)
{
    // A literal plus is percent-encoded here, so each plus in the result stands for a blank: "a
    // b+c" becomes "a+b%2Bc".
    QString out = QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(" *"), QByteArray("~")));
    out.replace(QLatin1Char(' '), QLatin1Char('+'));
    return out;
}

QString rdpc_client_substitute_placeholders(const QString& commandLine, const QString& clientAddress,
                                            const QString& socketAddress, const IClientBrowser& browser)
{
    QString text = commandLine;
    const QString clientIp = QStringLiteral("%ClientIP%");
    if (text.contains(clientIp, Qt::CaseInsensitive))
        text.replace(clientIp, clientAddress.isEmpty() ? socketAddress : clientAddress, Qt::CaseInsensitive);

    // The leading percent sign belongs to the pattern, so this search cannot match inside
    // "%WsUserAgent%".
    const QString userAgent = QStringLiteral("%UserAgent%");
    if (text.contains(userAgent, Qt::CaseInsensitive) && browser.present())
        text.replace(userAgent, rdpc_client_encode_browser_text(browser.jsUserAgent()), Qt::CaseInsensitive);
    const QString wsUserAgent = QStringLiteral("%WsUserAgent%");
    if (text.contains(wsUserAgent, Qt::CaseInsensitive) && browser.present())
        text.replace(wsUserAgent, rdpc_client_encode_browser_text(browser.wsUserAgent()), Qt::CaseInsensitive);

    const QString cookie = QStringLiteral("%Cookie:");
    int from = 0;
    // Each round handles one placeholder, and the limit of 50 bounds the work on a long command
    // line.
    for (int round = 0; round < 50; ++round) {
        const int start = text.indexOf(cookie, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const int end = text.indexOf(QLatin1Char('%'), start + cookie.size());
        if (end < 0)
            break;
        const QString name = text.mid(start + cookie.size(), end - start - cookie.size());
        const QString value = browser.present() ? browser.wsCookie(name) : QString();
        if (value.isEmpty()) {
            // A cookie without a value keeps its placeholder in the text; the search moves on
            // behind its closing percent sign.
            from = end + 1;
            continue;
        }
        const QString encoded = rdpc_client_encode_browser_text(value);
        text.replace(cookie + name + QLatin1Char('%'), encoded, Qt::CaseInsensitive);
        // Continuing behind the inserted value keeps its percent signs from being read as the
        // start of another placeholder.
        from = start + encoded.size();
    }
    return text;
}
