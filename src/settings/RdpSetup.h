#pragma once

// The setup text of one browser session and the record it fills.
//
// Format: UTF-8 lines "NAME:TYPE:VALUE". The key is the trimmed text up to
// and including the second colon, type letter included, matched exactly
// and case-sensitively; the value is the trimmed rest and may hold colons.
// Lines with fewer than two colons are ignored; lines with an unknown key go
// to the variable map. Nothing in the text makes the load fail; only a
// failed secured download does.

#include "settings/DigitalSignature.h"

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class QTextStream;
class ISecuredSetupDownload;

struct TIME_ZONE_INFORMATION;

class RdpSetup {
public:
    RdpSetup();
    ~RdpSetup();
    RdpSetup(const RdpSetup&) = default;
    RdpSetup& operator=(const RdpSetup&) = default;

    // The download used when a text names a secured copy; without one such a
    // text is refused.
    void setSecuredDownload(std::shared_ptr<ISecuredSetupDownload> download);

    bool loadData(const QByteArray& data, int timeoutSeconds, bool log);
    bool processData(QTextStream& stream, int timeoutSeconds, bool log);
    void processLine(const QString& line);
    bool UglyProcessLineToFixMsCompilerProblem(const QString& prefix, const QString& value, int intValue,
                                               bool boolValue);
    bool processTimezoneRedirection(const QString& line);

    // (prefix, value); both empty when the line has fewer than two colons.
    static QPair<QString, QString> splitLine(const QString& line);
    // "%d-%d-%d %d:%d" (year-month-day hour:minute) in UTC; null when the
    // five numbers are not there or out of range.
    static QDateTime ParseDateTime(const QString& text);
    // The numbers of "%d-%d-%d %d:%d" as scanf reads them, without its
    // undefined overflow (values beyond 32 bits saturate): how many of the
    // five were read, from the first on.
    static int ScanDateTimeFields(const QString& text, qint64 (&fields)[5]);

    // Variables: the lines whose key is unknown, by name.
    QString GetLvVar(const QString& name) const;
    QString configlibValue(const QString& name) const;
    bool configlibGetBoolValue(const QByteArray& name) const;
    bool configlibGetStrValue(const QByteArray& name, QString& value) const;
    int configlibGetIntValue(const QByteArray& name) const;

    void setConnectionName(const QString& name);
    bool isFullScreen() const;
    int imageQuality() const;
    QString getScreenSizeQrdpText() const;
    QString calcSharedSessionUniqueId(const QString& address, const QString& user) const;
    // The client time zone of the time-zone keys, the change dates in the
    // rule form of TS_TIME_ZONE_INFORMATION (MS-RDPBCGR 2.2.1.11.1.1.1).
    // False when the setup names no standard zone, or gives biases without
    // two valid change dates (the record is then cleared but for the bias).
    // An empty daylight name is derived from the standard name and kept.
    bool fillTimeZone(TIME_ZONE_INFORMATION& tz);
    // The value of the client option "timezone"; empty unless both change
    // dates are valid.
    QString timeZoneToCmdLineString() const;

    // Pointer-shape names: "bmp", "png", "arrow", "cross"; anything else is
    // the blank shape.
    static Qt::CursorShape QV_cursorShape(const QString& name);
    static QString QV_cursorShape(Qt::CursorShape shape);

    // Display and window.
    bool lvClient = false;
    int screenModeId = 2;
    int desktopWidth = 800;
    int desktopHeight = 600;
    bool smartSizing = false;
    int sessionBpp = 32;
    QString winPosStr = QStringLiteral("0,1,0,117,554,682");
    int compression = 1;
    int keyboardHook = 2;
    int displayConnectionBar = 1;
    bool disableWallpaper = false;
    bool disableFullWindowDrag = true;
    bool allowDesktopComposition = false;
    bool allowFontSmoothing = true;
    bool disableMenuAnims = false;
    bool disableThemes = false;
    bool disableCursorSetting = false;
    bool bitmapCachePersistEnable = false;
    int nullCursor = Qt::BlankCursor;
    QString fullAddress;
    QString hostDnsName;
    QString desktopApplication;
    int sessionKeepaliveSeconds = 0;
    int tcpKeepaliveTimeMs = 10000;
    int tcpKeepaliveIntervalMs = 1000;
    int sessionHeartbeatSeconds = 3;
    int sessionHeartbeatProbes = 5;
    bool multiTouchEnable = true;
    bool multiTouchActive = false;
    bool nimbrelMinifyWorkaround = false;
    int multiTouchAction = 0;
    QString ssoKerberosSpn;
    QString ssoKerberosT1;
    QString ssoKerberosT2;
    QString ssoOauthT1;
    QString ssoOauthT2;
    QString ssoOauthUsernameClaim;
    QString ssoSamlT1;
    QString ssoSamlT2;
    int audioMode = 2;
    int redirectPrinters = 0;
    bool useHpUniversalPsPrinterDriver = false;
    QString nbPrinterName;
    bool setRemoteDefaultPrinter = true;
    bool redirectOnlyDefaultPrinter = false;
    bool redirectComPorts = false;
    bool redirectSmartCards = false;
    int redirectClipboard = 1;
    bool redirectPosDevices = false;
    bool autoReconnectionEnabled = true;
    int authenticationLevel = 2;
    bool promptForCredentials = false;
    bool negotiateSecurityLayer = true;
    bool remoteApplicationMode = false;
    bool seamlessFullscreenMode = false;
    QString alternateShell;
    QString xrdpAlternateShell;
    QString remoteApplicationCmdLine;
    QString shellWorkingDirectory;
    QString fileAssoc;
    QString fileAssocVerb;
    bool sessionSharing = true;
    QString drivesToRedirect;
    QString dirsToRedirect;
    QString username;
    // Plain text after the load, whichever password key gave it.
    QString password;
    int useMultimon = 0;
    int audioCaptureMode = 0;
    int videoPlaybackMode = 1;
    int connectionType = 6;
    bool redirectDirectX = true;
    bool useRedirectionServerName = false;
    bool connectToConsole = false;
    bool useCorvanWardlink = false;
    int useWardlinkCreds = 0;
    bool askWardlinkCreds = false;
    bool secureData = true;
    bool useWebsockets = true;
    QString wardlinkHostname;
    QString gwUsername;
    QString gwPassword;
    QString lvConnectionName;
    bool initialScreenSizeMode = false;
    QString authenticationTicketClientId;
    QString authenticationTicketServerId;
    QString universalPrinterName;
    QString universalPrinterDriver;
    QString universalPrinterPostscriptRegex = QStringLiteral("\\b((?i)ps|(?i)postscript)\\b");
    bool withExplorer = false;
    int serialEx = 0;
    bool ferrowAcceleration = true;
    bool useStandalonePortavo = false;
    QString brokerData5;
    QString portavoAddress;
    int ferrowImageQuality = 40;
    int trueLosslessType = 0;
    quint32 codePage = 0;
    quint32 kbd = 0;
    QString keyboardDetectLanguages;
    QString scancodesToIgnore;
    QString unicodesToIgnore;
    bool useWindowsKeyboard = false;
    bool reverseMouseWheel = false;
    bool convertUnicodeToScancode = false;
    bool oldClient = false;
    int sessionRecordingMode = 0;
    QString sessionRecordingName;
    int sessionRecordingTimeout = 0;
    int ps2pdfMode = 0;
    QString ps2pdfArgs;
    QString pdfprintArgs;
    int orderSupport = -1;
    int renderMode = 0;
    bool reuseSession = false;
    bool textOnly = false;
    QString imageCompression;
    QString bulkCompression;
    QString clientName;
    QString coreClientName;
    QString rdpdrComputerName;
    QString licenseClientMachineName;
    QString kqId;
    int clientBuild = 0;
    int mouseDelay = 60;
    bool mouseDelayGiven = false;
    int keyUpDelay = 30;
    bool keyUpDelayGiven = false;
    bool enableAutoKeyboard = true;
    bool autoKeyboardGiven = false;
    QString connectionName = QStringLiteral("Ferrow");
    int seamlessType = -1;
    bool useClientTimezone = true;
    int timezoneBias = 0;
    QDateTime timezoneStandardTime;
    int timezoneStandardBias = 0;
    QDateTime timezoneDaylightTime;
    int timezoneDaylightBias = 0;
    QString timezoneStandardName;
    QString timezoneDaylightName;
    QString qbHost;
    QString qbUser;
    QString qbPid;
    QString qbConnection;
    QString qbConnectionTarget;
    QChar showWindow = QChar(0);
    int sessionTimeout = 0;
    QString sessionLogFile;
    QString codecs;
    int showFps = 0;
    int defaultPortavoPort = 0;
    // Values of a redirected session as the browser hands them back. They
    // never mark the connection as redirected for the signature check.
    int redirectedSessionId = 0;
    QString serverHostname;
    int redirectionFlags = 0;
    QString loadBalanceInfo;
    QString redirectionUsername;
    QString redirectionDomain;
    QString redirectionPassword;
    QString redirectionTargetFqdn;
    QString redirectionTargetNetBiosName;
    QString redirectionTsvUrl;
    QString autoReconnectCookie;
    QString title;
    DigitalSignature digitalSignature;
    bool managedModeOnly = false;
    // "General"/"GFXEnabled" and "LOG"/"LogRDPSettings", filled by the
    // connection configuration.
    int gfxEnabled = 0;
    int logRdpSettings = 0;
    bool ignoreSslErrors = false;
    QMap<QString, QString> variables;

private:
    std::shared_ptr<ISecuredSetupDownload> m_securedDownload;
};

// The integer reading of every setup value: an optional sign and decimal
// digits that fit 32 signed bits; anything else reads as 0.
int setupValueToInt(const QString& value);
