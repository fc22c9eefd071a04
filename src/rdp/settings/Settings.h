#pragma once

// The settings record of one RDP connection: filled with defaults when the
// protocol engine is built, overwritten by the client argument parser, and
// adjusted by the protocol core during the connection.

#include "rdp/settings/DeviceRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class rdpContext;
class IRdpSession;
class rdpSettings;
struct TIME_ZONE_INFORMATION;  // built by the time-zone tables
class ScanCodeConverter;       // built by the keyboard tables

struct rdpMonitor {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    uint32_t IsPrimary = 0;
};

// One keyboard language-detection record.
struct LanguageParams {
    uint32_t LanguageId = 0;
    uint32_t RangeStart = 0;
    uint32_t RangeEnd = 0;
};

struct rdpBitmapCacheCell {
    uint32_t NumEntries = 0;
    bool Persistent = false;
};

struct rdpGlyphCacheDefinition {
    uint16_t CacheEntries = 0;
    uint16_t CacheMaximumCellSize = 0;
};

// MS-RDPBCGR 2.2.1.3.2 encryption methods.
enum : uint32_t {
    ENCRYPTION_METHOD_NONE = 0x00000000,
    ENCRYPTION_METHOD_40BIT = 0x00000001,
    ENCRYPTION_METHOD_128BIT = 0x00000002,
    ENCRYPTION_METHOD_56BIT = 0x00000008,
    ENCRYPTION_METHOD_FIPS = 0x00000010,
};

// The display record of a session's screen and a few channel ids; the
// session owns it and the engine reaches it through a pointer.
struct rdpState {
    int32_t ColorDepth = 32;
    int32_t Width = 1024;
    int32_t Height = 768;
    bool Flag = false;
    int32_t SoundOutputChannelId = 0;  // "rdpsnd", kept in pass-through mode
    int32_t SoundInputChannelId = 0;
    int32_t DrdynvcChannelId = 0;
};

class rdpSettings {
public:
    // Allocates, constructs and fills the defaults.
    static rdpSettings* New(rdpContext& context);

    explicit rdpSettings(rdpContext& context);
    ~rdpSettings();
    rdpSettings(const rdpSettings&) = delete;
    rdpSettings& operator=(const rdpSettings&) = delete;

    // Applies every default; also resets a used record.
    void rdpc_init_settings();

    // The session through the owning context; expired once the context is
    // gone, although other holders may keep the record a little longer.
    std::weak_ptr<IRdpSession> RdpSession() const;
    rdpContext& context() const { return *m_context; }
    bool hasContext() const { return m_context != nullptr; }
    // Called by the engine as it goes, so that no holder reaches a dead context.
    void detachContext() { m_context = nullptr; }

    bool ServerSupportsMultiMonitors() const { return (NegotiationFlags & 0x01) != 0; }
    bool isFerrowClient() const { return ImageQuality != 0; }
    int getSetting(const char* section, const char* key, int def) const;
    void settings_get_client_machine_name(QString& name) const;

    void settings_load_hkey_local_machine() {}
    void settings_client_load_hkey_local_machine() {}
    void settings_server_load_hkey_local_machine() {}

    // The collection takes ownership of the record.
    void rdpc_device_collection_add(RDPDR_DEVICE* device);
    RDPDR_DEVICE* rdpc_device_collection_find(const QString& name) const;
    void rdpc_device_collection_free();

    void rdpc_static_channel_collection_add(const QStringList& description);
    void rdpc_dynamic_channel_collection_add(const QStringList& description);
    const QStringList* rdpc_static_channel_collection_find(const QString& name) const;
    const QStringList* rdpc_dynamic_channel_collection_find(const QString& name) const;

    // 1. Owner and mode
    bool ServerMode = false;

    // 2. Host, credentials and connection identity
    QString Username;
    QString Password;
    QString Domain;
    int32_t ServerPort = -1;
    QString ServerHostname;
    QString ServerDnsName;
    QString DesktopApplication;
    uint32_t SessionHeartbeatSeconds = 0;
    uint32_t SessionHeartbeatProbes = 0;
    QStringList WardlinkGatewayHostnames;
    int32_t AcceleratedClientPort = -1;
    int32_t AcceleratedClientDefaultPort = 3399;
    QString AcceleratedClientHost;
    QString ServerNameText;
    QString AddinsText;
    QString ConnectionName;
    bool BrowserMinifyWorkaround = false;
    QString SsoKerberosSpn;
    QString SsoKerberosToken1;
    QString SsoKerberosToken2;
    QString SsoOauthToken1;
    QString SsoOauthToken2;
    QString SsoOauthUsernameClaim;
    QString SsoSamlToken1;
    QString SsoSamlToken2;

    // 3. Display, client identity and client core data
    bool ReverseMouseWheel = false;
    bool AllowFullscreenForRemoteApp = false;
    uint32_t RdpVersion = 7;
    uint32_t DesktopWidth = 1024;
    uint32_t DesktopHeight = 768;
    uint32_t ColorDepth = 32;
    uint32_t ConnectionType = 0;
    uint32_t ClientBuild = 2600;
    QString ClientHostname;
    QString KqId;
    bool ShowAutoKeyboard = false;
    QString ClientProductId;

    // 4. Early capability, security and cluster flags of the client data
    bool NetworkAutoDetect = false;
    bool SupportGraphicsPipeline = false;
    bool DynamicTimeZone = false;
    bool SupportHeartbeatPdu = false;
    bool Encryption = false;
    uint32_t EncryptionMethods = 0;
    uint32_t EncryptionLevel = 0;
    bool ConsoleSession = false;

    // 5. Monitors and multitransport
    QVector<rdpMonitor> MonitorDefArray;
    bool SpanMonitors = false;
    bool UseMultimon = false;
    bool ForceMultimon = false;
    uint32_t MonitorCount = 0;
    uint32_t MultitransportFlags = 0;
    bool SupportMultitransport = false;

    // 6. Client info PDU
    uint32_t CodePage = 0;
    QString AlternateShell;
    QString ShellWorkingDirectory;
    bool AutoLogonEnabled = false;
    bool CompressionEnabled = false;
    bool RemoteConsoleAudio = false;
    bool AudioPlayback = false;
    bool AudioCapture = false;
    QString ClientAddress;
    QString ClientDir;
    std::shared_ptr<TIME_ZONE_INFORMATION> ClientTimeZone;
    uint32_t PerformanceFlags = 7;
    bool AllowFontSmoothing = false;
    bool DisableWallpaper = false;
    bool DisableFullWindowDrag = false;
    bool DisableMenuAnims = false;
    bool DisableThemes = false;
    bool DisableCursorShadow = false;
    bool DisableCursorBlinking = false;
    bool AllowDesktopComposition = false;

    // 7. Security negotiation and preconnection
    bool TlsSecurity = true;
    bool NlaSecurity = true;
    bool RdpSecurity = true;
    bool ExtSecurity = false;
    bool Authentication = true;
    uint32_t RequestedProtocols = 0;
    uint32_t SelectedProtocol = 0;
    uint32_t NegotiationFlags = 0;
    bool NegotiateSecurityLayer = true;
    bool ShortCookieMode = false;
    uint32_t CookieMaxLength = 9;
    uint32_t PreconnectionId = 0;
    QString PreconnectionBlob;
    bool SendPreconnectionPdu = false;
    bool IgnoreCertificate = false;
    QString CertificateName;

    // 8. Window, input and client-side switches
    bool Workarea = false;
    bool Fullscreen = false;
    uint32_t GrabKeyboard = 2;
    bool MouseMotion = true;
    QString WindowTitle;
    uint64_t ParentWindowId = 0;
    bool AsyncInput = false;
    bool AsyncUpdate = false;
    bool NonBlockingTransport = false;
    bool ToggleFullscreen = false;
    bool SmartSizing = false;
    bool NoSplash = false;

    // 9. Session extras: client machine names, recording, gateway, pcap
    QString RdpdrComputerName;
    QString LicenseClientMachineName;
    QString StaticChannelText;
    QString DynamicChannelText;
    QString HomePath;
    QString ConfigPath;
    bool DumpToCaptureFile = false;
    bool PlayFromCaptureFile = false;
    QString CaptureFileToWrite;
    QString CaptureFileToRead;
    uint32_t RecordingMode = 0;
    QString RecordingName;
    uint32_t RecordingTimeout = 0;
    uint32_t GatewayUsageMethod = 0;
    uint32_t GatewayCredentialsMode = 0;
    uint32_t GatewayPort = static_cast<uint32_t>(-1);
    QString GatewayHostname;
    QString GatewayDomain;
    QString GatewayUsername;
    QString GatewayPassword;
    uint32_t NullCursorShape = 10;

    // 10. Remote applications
    bool RemoteApplicationMode = false;
    QString RemoteApplicationName;
    QString RemoteApplicationIcon;
    QString RemoteApplicationProgram;
    QString XrdpApplicationProgram;
    QString RemoteApplicationFile;
    QString RemoteApplicationCmdLine;
    uint32_t RemoteAppNumIconCaches = 3;
    uint32_t RemoteAppNumIconCacheEntries = 12;
    bool RemoteAppLanguageBarSupported = false;

    // 11. Capability exchange state and capability values
    uint32_t ShareId = 0;
    uint32_t PduSource = 0;
    std::array<bool, 32> ReceivedCapabilities{};
    uint32_t OsMajorType = 0;
    uint32_t OsMinorType = 0;
    bool RefreshRect = false;
    bool SuppressOutput = false;
    bool FastPathOutput = true;
    bool SaltedChecksum = true;
    bool DesktopResize = true;
    std::array<bool, 32> OrderSupport{};
    bool BitmapCacheV3Enabled = true;
    bool BitmapCacheEnabled = true;
    bool AllowCacheWaitingList = true;
    bool BitmapCachePersistEnabled = false;
    std::array<rdpBitmapCacheCell, 5> BitmapCacheV2CellInfo{};
    bool ColorPointer = true;
    uint32_t PointerCacheSize = 20;
    uint32_t KeyboardLayout = 0;
    uint32_t KeyboardType = 4;
    uint32_t KeyboardSubType = 0;
    uint32_t KeyboardFunctionKey = 12;
    bool FastPathInput = true;
    uint32_t GlyphSupportLevel = 0;
    std::array<rdpGlyphCacheDefinition, 10> GlyphCache{};
    rdpGlyphCacheDefinition FragCache{};
    uint32_t OffscreenSupportLevel = 0;
    uint32_t OffscreenCacheSize = 7680;
    uint32_t OffscreenCacheEntries = 2556;
    uint32_t VirtualChannelChunkSize = 1600;
    bool SoundBeepsEnabled = true;
    uint32_t MultifragMaxRequestSize = 65535;
    uint32_t LargePointer = 1;
    bool SurfaceCommandsEnabled = false;
    bool FrameMarkerCommandEnabled = true;
    bool RemoteFxCodec = true;
    uint32_t RemoteFxCodecId = 0;
    uint32_t RemoteFxCodecMode = 0;
    bool RemoteFxImageCodec = false;
    bool NSCodec = true;
    uint32_t NSCodecId = 0;
    uint32_t FrameAcknowledge = 2;
    bool JpegCodec = false;
    uint32_t JpegCodecId = 0;
    uint32_t ImageQuality = 0;
    uint32_t TrueLosslessType = 0;
    bool GfxThinClient = true;
    bool GfxSmallCache = false;
    bool GfxProgressive = false;
    bool GfxFourth = false;
    bool GfxH264 = false;
    uint32_t BitmapCacheV3CodecId = 0;
    bool DrawNineGridEnabled = false;
    uint32_t DrawNineGridCacheSize = 2560;
    uint32_t DrawNineGridCacheEntries = 256;
    bool DrawGdiPlusEnabled = false;
    bool DrawGdiPlusCacheEnabled = false;

    // 12. Keyboard filters and conversion
    QList<uint16_t> ScancodesToIgnore;
    QList<uint16_t> UnicodesToIgnore;
    std::shared_ptr<ScanCodeConverter> ScanCodeConversion;  // built by the keyboard tables
    bool UseScancodes = true;
    QList<LanguageParams> DetectLanguages;

    // 13. Devices, channels and printers
    bool DeviceRedirection = false;
    std::vector<RDPDR_DEVICE*> DeviceArray;
    bool UniversalPrinterUsesHp = false;
    QString UniversalPrinterDriver;
    QString UniversalPrinterPostScriptRegex;
    bool SetRemoteDefaultPrinter = true;
    bool RedirectClipboard = false;
    QList<QStringList> StaticChannelArray;
    QList<QStringList> DynamicChannelArray;
    QString BrowserPrinterName;
    QString UniqueDeviceId;
    QByteArray HardwareId;
    QString BrokerData5;
    QString ParsedCommandLineFile;

private:
    rdpContext* m_context;
};
