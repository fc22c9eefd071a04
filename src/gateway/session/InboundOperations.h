#pragma once

// The inbound operations of RdpApi as the instruction table calls them: one
// callback per operation, named after it, with the operation's own parameter
// types. The table's handlers convert and narrow the browser's arguments and
// call exactly one of these. The browser session fills the table when it is
// made, binding each callback to the part that carries the operation out (an
// RdpApi family where the operation has logic of its own, else the session's
// part that acts on it); a test hands in a table that records the calls. A
// callback left empty ignores its instruction.

#include "gateway/session/RdpApi.h"
#include "runtime/ByteArray.h"

#include <QByteArray>
#include <QChar>
#include <QString>

#include <functional>

struct InboundOperations {
    // RdpApi::Protocol
    std::function<void(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                       unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                       RdpApi::Protocol::NativeRdpProtocol level, const QString& features)>
        OnHello;
    std::function<void(const QString& text)> OnGoodbye;
    std::function<void(const QByteArray& bytes)> OnNativeRdp;
    // The two forms of OnChannelData: by the channel's id and by its name.
    std::function<void(int id, const QByteArray& bytes)> OnChannelDataById;
    std::function<void(const char* name, const QByteArray& bytes)> OnChannelDataByName;
    std::function<void(int type, const QByteArray& bytes)> OnPdu;
    std::function<void(int type, const QByteArray& bytes)> OnDataPdu;
    std::function<void(int id, const QByteArray& bytes)> OnDvcData;
    std::function<void(int count, const QByteArray& bytes)> OnFastpathInputPdus;
    std::function<void()> OnClientLoggedIn;
    std::function<void(int depth, int width, int height)> OnClientStartDisplay;
    std::function<void(int mode, const QByteArray& codec)> OnClientRedirectAudio;
    std::function<void(int format, const QByteArray& codec)> OnClientRedirectAudin;
    std::function<void(const ByteArray& bytes)> OnAudin;
    std::function<void()> OnKeepAlive1;
    std::function<void(unsigned int frameId)> OnSurfaceFrameAcknowledge;
    std::function<void()> OnHeartbeat;

    // RdpApi::Control
    std::function<void(unsigned long packetNumber, unsigned long logicalSize, unsigned long physicalSize,
                       unsigned long long sentTime)>
        OnPacketSize;
    std::function<void(unsigned int width, unsigned int height)> OnResizeDesktop;
    std::function<void(const QByteArray& setup)> OnConfig;
    std::function<void(const QString& id, unsigned long size, const QString& name)> OnUploadFile;
    std::function<void()> OnDownloadFile;
    std::function<void(const QString& id, unsigned long size)> OnUploadToFolder;
    std::function<void(const QString& urls)> OnOpenUrls;
    std::function<void(const QString& program, const QString& arguments, const QString& workingDirectory,
                       const QChar& showWindow)>
        OnStartApp;

    // RdpApi::UserInput
    std::function<void(unsigned short x, unsigned short y)> OnMouseMove;
    std::function<void(unsigned short x, unsigned short y, int delta)> OnMouseWheel;
    std::function<void(unsigned short x, unsigned short y, unsigned short button, bool down)> OnMouseButton;
    std::function<void(unsigned short code)> OnKeyboardUnicode;
    std::function<void(unsigned long flags, unsigned short code, unsigned long location, bool inexact)>
        OnKeyboardScanCode;
    std::function<void(unsigned int flags)> OnRdpSynchronize;
    std::function<void(short toggleStates, unsigned short x, unsigned short y)> OnFocusIn;
    std::function<void(short id, short x, short y)> OnTouchUpdate;
    std::function<void(short id, short x, short y)> OnTouchBegin;
    std::function<void(short id, short x, short y)> OnTouchEnd;

    // RdpApi::Audio
    std::function<void(unsigned long timestamp, unsigned long packSize)> OnTraining;
    std::function<void(unsigned long timestamp, unsigned long blockNo)> OnPlay;

    // RdpApi::Clipboard
    std::function<void(const QString& formats)> OnFormatList;
    std::function<void(const QString& format)> OnFormatRequest;
    std::function<void(const QByteArray& data)> OnData;
};
