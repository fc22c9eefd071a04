// The clipboard family: plain text between the host's clipboard channel
// (CF_UNICODETEXT, MS-RDPECLIP) and the browser ("text/plain").

#include "gateway/session/ChannelName.h"
#include "gateway/session/CodecInfo.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "runtime/HexText.h"

#include <QDebug>
#include <QStringList>

#include <cstring>

namespace {

// CF_UNICODETEXT (MS-RDPECLIP 1.3.1.2, standard clipboard formats).
constexpr unsigned int kUnicodeTextFormat = 13;
// The largest data a Format Data Response carries; the channel answers
// CB_RESPONSE_FAIL above it.
constexpr qint64 kMaxClipboardResponseBytes = 0x1FFFFFF;

const char kPlainText[] = "text/plain";
const char kPlainTextUrl[] = "data:text/plain,";


// RFC 3986 2.1: "%" and two hexadecimal digits stand for one byte; any
// other byte, a lone "%" included, stands for itself.
QByteArray percentDecoded(const char* data, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    char* o = out.data();
    for (int i = 0; i < size; ++i) {
        if (data[i] == '%' && i + 2 < size) {
            const int high = hexDigitValue(data[i + 1]);
            const int low = hexDigitValue(data[i + 2]);
            if (high >= 0 && low >= 0) {
                *o++ = char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        *o++ = data[i];
    }
    out.resize(int(o - out.constData()));
    return out;
}

// Every line end as exactly one CR LF, as Windows text has it: a LF gets a
// CR before it unless it has one already; a lone CR stays as it is.
QString withCrLf(const QString& text)
{
    const QChar* in = text.constData();
    const int n = text.size();
    int bare = 0;
    for (int i = 0; i < n; ++i)
        if (in[i] == QLatin1Char('\n') && (i == 0 || in[i - 1] != QLatin1Char('\r')))
            ++bare;
    if (bare == 0)
        return text;
    QString out(n + bare, Qt::Uninitialized);
    QChar* o = out.data();
    for (int i = 0; i < n; ++i) {
        if (in[i] == QLatin1Char('\n') && (i == 0 || in[i - 1] != QLatin1Char('\r')))
            *o++ = QLatin1Char('\r');
        *o++ = in[i];
    }
    return out;
}

// The clipboard of the browser session's RDP side, while there is a
// connection context with a clipboard channel; else null.
std::shared_ptr<IHostClipboard> clipboardSession(const std::weak_ptr<PortavoSession>& weak)
{
    std::shared_ptr<PortavoSession> session = weak.lock();
    if (!session)
        return nullptr;
    const std::shared_ptr<IConnectionState> connection = session->rdpSide().connection.lock();
    std::shared_ptr<IHostClipboard> rdp = session->rdpSide().clipboard.lock();
    if (!connection || !rdp || !connection->hasConnectionContext() || !rdp->hasClipboardChannel())
        return nullptr;
    return rdp;
}

} // namespace

QString RdpApi::Clipboard::textFromDataUrl(const QByteArray& data)
{
    if (!data.startsWith(kPlainTextUrl))
        return QString();
    const int prefix = int(sizeof(kPlainTextUrl)) - 1;
    const QByteArray bytes = percentDecoded(data.constData() + prefix, data.size() - prefix);
    const int zero = bytes.indexOf('\0');
    return withCrLf(QString::fromUtf8(bytes.constData(), zero < 0 ? bytes.size() : zero));
}

// ---------------------------------------------------------------------------
// Inbound.

void RdpApi::Clipboard::OnFormatList(const QString& formats)
{
    if (!formats.split(QLatin1Char(','), Qt::KeepEmptyParts).contains(QLatin1String(kPlainText)))
        return;
    if (std::shared_ptr<IHostClipboard> rdp = clipboardSession(m_session))
        rdp->cliprdr_send_text_format_list();
}

void RdpApi::Clipboard::OnFormatRequest(const QString& format)
{
    if (format != QLatin1String(kPlainText))
        return;
    if (std::shared_ptr<IHostClipboard> rdp = clipboardSession(m_session)) {
        rdp->setClipboardRequestedFormat(kUnicodeTextFormat);
        rdp->cliprdr_send_format_data_request(kUnicodeTextFormat);
    }
}

void RdpApi::Clipboard::OnData(const QByteArray& data)
{
    const QString text = textFromDataUrl(data);
    std::shared_ptr<IHostClipboard> rdp = clipboardSession(m_session);
    if (!rdp)
        return;
    // The UTF-16LE code units and a terminating zero. Text too long for one
    // response gets the failed response the channel would send for it.
    const qint64 bytes = (qint64(text.size()) + 1) * 2;
    if (text.isEmpty() || bytes > kMaxClipboardResponseBytes) {
        rdp->cliprdr_send_format_data_response(nullptr, 0);
        return;
    }
    QByteArray units(int(bytes), Qt::Uninitialized);
    char* out = units.data();
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // QChar is a UTF-16 code unit in the processor's order: here already
    // little-endian.
    std::memcpy(out, text.constData(), size_t(text.size()) * 2);
    out += size_t(text.size()) * 2;
#else
    for (const QChar c : text) {
        *out++ = char(c.unicode() & 0xFF);
        *out++ = char(c.unicode() >> 8);
    }
#endif
    out[0] = out[1] = '\0';
    rdp->cliprdr_send_format_data_response(units.constData(), unsigned(units.size()));
}

// ---------------------------------------------------------------------------
// Encoders.

void RdpApi::Clipboard::FormatList(const QStringList& formats)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    MsgBuilder builder(true, session->immediateBuffer(), session, ChannelName::clipboard(), "FormatList", "FL",
                       true);
    // The names come from the host: written as escaped JSON strings.
    for (const QString& format : formats)
        builder.addString(format);
}

void RdpApi::Clipboard::Data(const QByteArray& format, const QString& text)
{
    if (format != kPlainText) {
        qDebug() << "void RdpApi::Clipboard::Data(const QByteArray&, const QString&)"
                 << "Unknown format:" << format;
        return;
    }
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    MsgBuilder builder(true, session->immediateBuffer(), session, ChannelName::clipboard(), "Data", "D", true);
    QByteArray& payload = session->sound().codecBuffer();
    payload.resize(0);
    payload.append(text.toUtf8());
    builder.addCodecData(CodecInfo::plainText(), payload, true);
}

void RdpApi::Clipboard::FormatRequest(const QByteArray& format)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    MsgBuilder builder(true, session->immediateBuffer(), session, ChannelName::clipboard(), "FormatRequest", "FR",
                       true);
    builder.addByteArray(format);
}
