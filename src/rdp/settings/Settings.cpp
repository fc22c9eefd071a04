/*
 * Fills one connection's settings with defaults and keeps the lists of devices and channels that
 * later code adds to and searches. The constructor stores the context before it runs
 * rdpc_init_settings, because that step already asks the context for the client's name and for
 * configuration values. The context is not owned and can be detached, so the session and
 * configuration reads test it first. Device records are owned raw pointers, released on a reset
 * and on destruction, while channel descriptions are held by value.
 */
#include "rdp/settings/Settings.h"

#include "rdp/core/Context.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/ConfigReads.h"

#include <QDebug>
#include <QDir>

rdpSettings* rdpSettings::New(rdpContext& context) {
    return new rdpSettings(context);
}

rdpSettings::rdpSettings(rdpContext& context) : m_context(&context) {
    rdpc_init_settings();
}

rdpSettings::~rdpSettings() {
    ClientTimeZone.reset();
    // DeviceArray holds raw pointers, so the records must be deleted here; the vector's own
    // destructor would drop only the pointers.
    rdpc_device_collection_free();
}

std::weak_ptr<IRdpSession> rdpSettings::RdpSession() const {
    // After detachContext the empty weak_ptr makes lock() return null, which callers handle just
    // like an expired session.
    return m_context ? m_context->session() : std::weak_ptr<IRdpSession>();
}

int rdpSettings::getSetting(const char* section, const char* key, int def) const {
    // Without a context the empty reader sends the call to the service configuration file, so a
    // detached record can still answer.
    return rdp_config_get_int(m_context ? m_context->wiring().config : rdpConfigIntReader(), section, key, def);
}

void rdpSettings::settings_get_client_machine_name(QString& name) const {
    // A name that is already set is kept, so a caller who wants the session's name must pass an
    // empty string.
    if (!name.isEmpty())
        return;
    auto session = RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("settings_get_client_machine_name");
        return;
    }
    name = session->CorvanFerrowClient();
}

void rdpSettings::rdpc_init_settings() {
    ServerMode = false;
    ShareId = 0;
    PduSource = 0;
    ServerPort = -1;
    SessionHeartbeatSeconds = 0;
    SessionHeartbeatProbes = 0;
    BrowserMinifyWorkaround = false;
    SsoKerberosSpn.clear();
    SsoKerberosToken1.clear();
    SsoKerberosToken2.clear();
    SsoOauthToken1.clear();
    SsoOauthToken2.clear();
    SsoOauthUsernameClaim.clear();
    SsoSamlToken1.clear();
    SsoSamlToken2.clear();
    AcceleratedClientPort = -1;
    AcceleratedClientDefaultPort = 3399;
    RdpVersion = 7;
    DesktopWidth = 1024;
    DesktopHeight = 768;
    ColorDepth = 32;
    ConnectionType = 0;
    // The clear matters on a reset: the getter returns at once for a non-empty name, and the
    // earlier one would stay. ClientHostname and LicenseClientMachineName copy the result, so all
    // three are empty when the session cannot be locked.
    RdpdrComputerName.clear();
    settings_get_client_machine_name(RdpdrComputerName);
    ClientHostname = RdpdrComputerName;
    ClientBuild = 2600;

    NetworkAutoDetect = false;
    SupportGraphicsPipeline = false;
    DynamicTimeZone = false;
    SupportHeartbeatPdu = false;
    Encryption = false;
    EncryptionMethods = 0;
    EncryptionLevel = 0;
    ConsoleSession = false;

    ClientDir = QStringLiteral("C:\\Windows\\System32\\mstscax.dll");
    ClientTimeZone.reset();
    PerformanceFlags = 7;
    TlsSecurity = true;
    NlaSecurity = true;
    RdpSecurity = true;
    Authentication = true;
    ExtSecurity = false;
    NegotiateSecurityLayer = true;
    CookieMaxLength = 9;
    GrabKeyboard = 2;
    MouseMotion = true;
    LicenseClientMachineName = RdpdrComputerName;
    HomePath = QDir::homePath();
    ConfigPath = HomePath + QStringLiteral("/rdp");
    GatewayPort = static_cast<uint32_t>(-1);
    NullCursorShape = 10;
    RemoteAppNumIconCaches = 3;
    RemoteAppNumIconCacheEntries = 12;
    RemoteAppLanguageBarSupported = false;
    ReceivedCapabilities.fill(false);
    OsMajorType = 0;
    OsMinorType = 0;
    FastPathOutput = true;
    SaltedChecksum = true;
    BitmapCacheEnabled = true;
    BitmapCacheV3Enabled = true;
    AllowCacheWaitingList = true;
    // Each pair is NumEntries and Persistent; the last two cells get no entries.
    BitmapCacheV2CellInfo[0] = {120, false};
    BitmapCacheV2CellInfo[1] = {120, false};
    BitmapCacheV2CellInfo[2] = {1024, false};
    BitmapCacheV2CellInfo[3] = {0, false};
    BitmapCacheV2CellInfo[4] = {0, false};
    ColorPointer = true;
    PointerCacheSize = 20;
    KeyboardType = 4;
    KeyboardFunctionKey = 12;
    // The loop gives slots 0 to 8 254 entries each, so slot 4 becomes {254, 16}; slot 9 is set
    // separately because it has 64 entries.
    static const uint16_t kGlyphCellSizes[9] = {4, 4, 8, 8, 16, 32, 64, 128, 256};
    for (int i = 0; i < 9; ++i)
        GlyphCache[i] = {254, kGlyphCellSizes[i]};
    GlyphCache[9] = {64, 256};
    FragCache = {256, 256};
    FastPathInput = true;
    // Nothing draws into offscreen bitmaps, so offscreen support is never
    // announced, whatever the configuration asks for.
    OffscreenSupportLevel = 0;
    // The value is read only for the warning: a configured 2 is logged while the field stays 0,
    // and a missing key yields 0 and no message.
    if (const int level = getSetting("SERVER Side", "OffscreenSupportLevel", 0); level != 0)
        qWarning().noquote() << "OffscreenSupportLevel" << level
                             << "refused: offscreen drawing is not supported, 0 is announced";
    OffscreenCacheSize = 7680;
    OffscreenCacheEntries = 2556;
    VirtualChannelChunkSize = 1600;
    SoundBeepsEnabled = true;
    ScanCodeConversion.reset();
    MultifragMaxRequestSize = 65535;
    LargePointer = 1;
    RemoteFxCodec = true;
    NSCodec = true;
    FrameMarkerCommandEnabled = true;
    FrameAcknowledge = 2;
    GfxThinClient = true;
    DrawNineGridCacheSize = 2560;
    DrawNineGridCacheEntries = 256;
    // On a reset this deletes the devices of the earlier use, so pointers from
    // rdpc_device_collection_find are dead afterwards. During construction the array is still
    // empty.
    rdpc_device_collection_free();
    SetRemoteDefaultPrinter = true;
    StaticChannelArray.clear();
    DynamicChannelArray.clear();
    UseScancodes = true;
    DetectLanguages.clear();
    settings_load_hkey_local_machine();
}

// Null is dropped here, which lets the loops over DeviceArray dereference without a test. A record
// must be added only once, or the release would delete it twice.
void rdpSettings::rdpc_device_collection_add(RDPDR_DEVICE* device) {
    if (device)
        DeviceArray.push_back(device);
}

RDPDR_DEVICE* rdpSettings::rdpc_device_collection_find(const QString& name) const {
    // Device names are stored as bytes, so the wanted name is converted to UTF-8 once before the
    // loop. The comparison is case-sensitive and the first match in order of adding wins.
    const QByteArray wanted = name.toUtf8();
    for (RDPDR_DEVICE* device : DeviceArray)
        if (device->Name == wanted)
            return device;
    return nullptr;
}

void rdpSettings::rdpc_device_collection_free() {
    for (RDPDR_DEVICE* device : DeviceArray) {
        if (device->Type == RDPDR_DTYP_PRINT) {
            // The driver goes first because the record's destructor does not release it. The cast
            // yields null for a record that has the printer type but another class; such a record
            // is deleted like the rest.
            if (auto* printer = dynamic_cast<RDPDR_PRINTER*>(device)) {
                delete printer->Driver;
                printer->Driver = nullptr;
            }
        }
        delete device;
    }
    DeviceArray.clear();
}

void rdpSettings::rdpc_static_channel_collection_add(const QStringList& description) {
    StaticChannelArray.append(description);
}

void rdpSettings::rdpc_dynamic_channel_collection_add(const QStringList& description) {
    DynamicChannelArray.append(description);
}

namespace {
// A description's first string is the channel name, and empty descriptions are skipped because
// first() needs an element. The result points into the list, so use it before the list is changed.
const QStringList* find_channel(const QList<QStringList>& list, const QString& name) {
    for (const QStringList& description : list)
        if (!description.isEmpty() && description.first() == name)
            return &description;
    return nullptr;
}
}  // namespace

const QStringList* rdpSettings::rdpc_static_channel_collection_find(const QString& name) const {
    return find_channel(StaticChannelArray, name);
}

const QStringList* rdpSettings::rdpc_dynamic_channel_collection_find(const QString& name) const {
    return find_channel(DynamicChannelArray, name);
}
