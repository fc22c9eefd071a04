/*
 * Turns the browser's hello and the connection's setup into the switches that the encoders and the
 * RDP session read later. The hello has to come first, because takeSetup chooses by the client
 * type stored there.
 */
#include "gateway/session/ClientProfile.h"

#include "shell/Trace.h"

bool ClientProfile::takeHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                              unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                              RdpApi::Protocol::NativeRdpProtocol protocol, const QString& features)
{
    m_clientVersion = name + QStringLiteral(" %1.%2.%3.%4").arg(major).arg(minor).arg(build).arg(revision);
    m_userAgent = userAgent;
    m_clientType = type;
    m_nativeRdpProtocol = protocol;
    m_caretPos = features.contains(QLatin1String("CaretPos"), Qt::CaseSensitive);
    if (protocol == 0)
        return false;
    m_lz4Images = true;
    m_lz4Packing = true;
    // XOR pointers need a protocol level of at least 2 and a user agent that begins with "win" in
    // any case.
    return protocol > 1 && userAgent.startsWith(QLatin1String("Win"), Qt::CaseInsensitive);
}

bool ClientProfile::takeSetup(const RdpSetupView& setup)
{
    m_binaryFrames = !setup.textOnly;
    // A native client keeps the LZ4 switches of its hello; a web browser's are replaced by what
    // its setup names.
    if (m_clientType == RdpApi::Protocol::kWebBrowser) {
        m_lz4Images = setup.imageCompression == QLatin1String("lz4");
        m_lz4Packing = setup.bulkCompression == QLatin1String("lz4");
    }
    const bool packing = m_lz4Packing;
    m_shortNames = (setup.renderMode & 1) == 0;
    return packing;
}

int ClientProfile::imageQuality() const
{
    if (m_imageQuality == -999)
        traceStream() << StartOfDebugMessage("imageQuality", "PortavoSession", __LINE__) << "image quality not set"
                      << EndOfSessionAssertion();
    return m_imageQuality;
}

void ClientProfile::setImageQuality(int quality, int losslessType)
{
    m_losslessType = losslessType;
    // Out-of-range values are not clamped to the nearer end: 0 and 101 both give 100.
    m_imageQuality = (quality >= 1 && quality <= 100) ? quality : 100;
}

QString ClientProfile::cookie(const QString& name) const
{
    const auto it = m_cookies.constFind(name.toLatin1());
    if (it == m_cookies.constEnd() || it->isNull())
        return QString();
    // The value ends at its first zero byte, if it has one.
    const int zero = it->indexOf('\0');
    return QString::fromLatin1(zero < 0 ? *it : it->left(zero));
}
