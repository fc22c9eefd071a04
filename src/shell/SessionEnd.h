#pragma once

// The vocabulary every layer uses to end a browser session's RDP side: the
// end reasons, the one interface through which a layer reports one, and
// the seamless type of a session. The session's state machine implements
// the canceller and uses SessionMessageType as its MessageType; the layers
// below it reach the canceller through their session contract.

#include <QString>

// Why a session ended (or a notice it shows), with the codes the state
// machine stores and formats into the user's text. The values are fixed:
// they travel in logs and are compared with stored codes.
enum SessionMessageType : int {
    eNoMessage = 0,
    eFailedToLoadLibrary = 1,
    eCmdLineMissingParamater = 2,
    eCmdLineMissingWardlinkGwHostname = 3,
    eCmdLineMissingWardlinkGwCredentials = 4,
    eCmdLineArgError = 5,
    eFailedToInitializeUI = 6,
    eClosedByRdpProtocol = 7,
    eClosedByPortavo = 8,
    eClosedByAccessClient = 9,
    eClosedByWardlinkGW = 10,
    eClosedByUser = 11,
    eClosedByWebSocket = 12,
    eConnectFailed = 13,
    eReconnectFailed = 14,
    eRemoteAppNotSupported = 15,
    eAuthenticationError = 16,
    eSslHandshakeError = 17,
    eRdpNegotiationError = 18,
    eLicenseError = 19,
    eFallbackSucceeded = 20,
    eFallbackFailed = 21,
    eDecompressionError = 22,
    eSessionExpired = 23,
    eHeartbeat = 24,
    eProxyError = 25,
    eSecureFerrowError = 26,
};

// The number of end reasons; every code is below it.
constexpr int kSessionMessageTypeCount = 27;

// The state machine's reason store as the other layers see it. Whoever
// ends a session or records why it will end calls these; only the state
// machine implements them.
class ISessionCanceller {
public:
    virtual ~ISessionCanceller() = default;
    // Posts the cancel event with the reason: type, details text and code
    // (for eClosedByRdpProtocol an RDP error-info code, else 0).
    virtual void Cancel(SessionMessageType type, const QString& details, int code) = 0;
    // Records the reason without posting an event; the cancel that follows
    // shows it.
    virtual void SetStateMessage(SessionMessageType type, const QString& details, int code) = 0;
    // Forgets the recorded reason (the host reported a logon).
    virtual void ClearStateMessage() = 0;
};

// How the session shows remote programs (option "seamless-type"). Other
// positive numbers a setup gives are kept as they are.
enum SeamlessType : int {
    kSeamlessNotGiven = -1,
    kSeamlessOwnAgent = 0,  // the seamless-window agent of this product
    kSeamlessNone = 1,      // a plain desktop
    kSeamlessRemoteApp = 3, // Microsoft RemoteApp
};
