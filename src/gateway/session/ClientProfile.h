#pragma once

// What one browser client is and takes: who it said it is in its hello
// (version, user agent, client type, native RDP level, features), and the
// switches the encoders read, set by the hello and by the connection's
// setup (binary frames, LZ4 images and packing, short names, caret
// position, image quality). The RDP session reads what the client is
// through IBrowserClient.

#include "gateway/session/IBrowserClient.h"
#include "gateway/session/RdpApi.h"
#include "gateway/session/RdpSetupView.h"

#include <QByteArray>
#include <QMap>
#include <QString>

class ClientProfile final : public IBrowserClient {
public:
    // Takes the browser's hello; true when the client shows XOR pointers
    // (a native client on Windows), which the RDP side is then told.
    bool takeHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                   unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                   RdpApi::Protocol::NativeRdpProtocol protocol, const QString& features);
    // Takes the connection's setup; true when the stream is packed with LZ4
    // from now on.
    bool takeSetup(const RdpSetupView& setup);

    int imageQuality() const;
    void setImageQuality(int quality, int losslessType);
    int losslessType() const { return m_losslessType; }
    QString userAgent() const override { return m_userAgent; }
    QString clientVersion() const { return m_clientVersion; }
    QString cookie(const QString& name) const override;

    bool shortNames() const { return m_shortNames; }
    bool binaryFrames() const { return m_binaryFrames; }
    bool lz4Images() const { return m_lz4Images; }
    bool lz4Packing() const { return m_lz4Packing; }
    bool caretPos() const override { return m_caretPos; }
    RdpApi::Protocol::ClientType clientType() const override { return m_clientType; }
    RdpApi::Protocol::NativeRdpProtocol nativeRdpProtocol() const override { return m_nativeRdpProtocol; }

private:
    bool m_binaryFrames = true;
    bool m_lz4Images = false;
    bool m_lz4Packing = false;
    bool m_shortNames = true;
    bool m_caretPos = false;
    RdpApi::Protocol::ClientType m_clientType = 0;
    RdpApi::Protocol::NativeRdpProtocol m_nativeRdpProtocol = 0;
    int m_imageQuality = -999;
    int m_losslessType = 0;
    QString m_clientVersion;
    QMap<QByteArray, QByteArray> m_cookies;
    QString m_userAgent;
};
