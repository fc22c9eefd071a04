#pragma once

// What one session knows about its connection, kept across its contexts:
// the browser's connection record, the setup it sent, the server
// redirection record, the display record, the auto-reconnect cookie, the
// desktop mode and the permissions the configuration set, how far the
// connection has come and what the browser was told. Plain fields: the
// session's owners read and write them where they are handed the record.

#include "rdp/core/Info.h"
#include "rdp/core/Redirection.h"
#include "rdp/settings/Settings.h"
#include "settings/RdpSetup.h"
#include "shell/SessionEnd.h"

#include <QByteArray>
#include <QChar>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

// The browser's connection record.
struct FerrowSettings {
    QString text;
    QChar marker;
    // The size of the browser's view.
    uint32_t localHeight = 0;
    uint32_t localWidth = 0;
    bool unsetByte = false;
    // Whether a lost host connection leads to reconnection.
    bool reconnect = true;
    bool firstTrailingByte = false;
    // Set when ui_init took the desktop size from the local screen.
    bool sizeFromLocalScreen = false;
    // 0 direct, 1 old gateway mode, 2 through the gateway.
    int32_t connectionMode = 0;
    QString trailingText;
    QByteArray trailingBytes;
};

struct SessionConnectionRecord {
    // The RDP port and the gateway's port when a text names none.
    static constexpr unsigned sm_default_rdp_port = 3389;
    static constexpr unsigned sm_default_cwl_port = 443;

    // How far the connection to the host has come. Input reaches the host
    // only in Connected.
    enum ConnectionStates {
        InitializingRemoteConnection = 0,
        InitializingAcceleratedSession = 1,
        InitializingRemoteSession = 2,
        ConfiguringRemoteSession = 3,
        Connected = 4,
    };

    FerrowSettings ferrow;
    // "+" in the title while the session goes through the gateway.
    QString gatewayMarker;
    RdpSetup setup;
    rdpRedirection redirection;
    rdpState displayState;
    rdpArcCookie autoReconnectCookie;
    // Files the session made; removed when it goes.
    QStringList temporaryFiles;

    ConnectionStates connectionState = InitializingRemoteConnection;
    // The browser was told that the session is connected.
    bool browserReported = false;

    // The seamless type (the desktop mode of the connection record).
    int seamlessType = kSeamlessNone;
    int monitorChoice = -2;
    QChar showWindow;
    bool uploadAllowed = false;
    bool downloadAllowed = false;
    // The host did not announce multi-monitor support (its negotiation
    // response lacked EXTENDED_CLIENT_DATA_SUPPORTED, MS-RDPBCGR 2.2.1.2.1).
    bool hostLacksMultiMonitor = false;
    // The desktop size the browser asked for last.
    uint32_t requestedWidth = 0;
    uint32_t requestedHeight = 0;
    // Set once the user is logged on: the browser's size then reaches the
    // host.
    bool remoteResizeEnabled = false;
    // What the connection settings set and nothing reads back yet.
    int showFps = 0;
    bool gatewayFlag = false;
    bool seamlessFullscreen = false;
    uint32_t currentLocale = 0;

    // The bytes sent to and read from the host so far (modulo 2^32).
    uint32_t bytesSent = 0;
    uint32_t bytesReceived = 0;

    QSize requestedDesktopSize() const { return QSize(int(requestedWidth), int(requestedHeight)); }
    // Resets the connection record and the per-connection values.
    void init_all_globals();
    // Clears the server redirection record.
    void reset_R_R() { redirection = rdpRedirection(); }
    // The session goes through the gateway.
    void setWardlinkMode();
    bool is_wardlink_gw_mode() const { return ferrow.connectionMode == 2; }
};
