#pragma once

// The surface commands of a connection's update dispatcher (MS-RDPBCGR
// 2.2.9.2): surface bits for the RemoteFX and NSCodec decoders of the
// connection's codec set (made on first use), frame markers handed to the
// dispatcher, and the recording of every command into a capture file. It
// keeps the last command of each kind and the capture file.

#include "runtime/Stream.h"

#include <QString>

#include <cstdint>
#include <memory>

class rdpUpdate;
struct rdpPcap;

// Surface command types (MS-RDPBCGR 2.2.9.2).
enum : uint16_t {
    CMDTYPE_SET_SURFACE_BITS = 0x0001,
    CMDTYPE_FRAME_MARKER = 0x0004,
    CMDTYPE_STREAM_SURFACE_BITS = 0x0006,
};

// A surface bits command (TS_SURFCMD_SET_SURF_BITS and
// TS_SURFCMD_STREAM_SURF_BITS with their TS_BITMAP_DATA_EX, MS-RDPBCGR
// 2.2.9.2.1, 2.2.9.2.2); the data points into the received update and is
// valid while it is parsed.
struct SURFACE_BITS_COMMAND {
    uint32_t destLeft = 0;
    uint32_t destTop = 0;
    uint32_t destRight = 0;   // exclusive
    uint32_t destBottom = 0;  // exclusive
    uint32_t bpp = 0;
    uint32_t codecID = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t bitmapDataLength = 0;
    const uint8_t* bitmapData = nullptr;
};

// A frame marker command (TS_FRAME_MARKER, MS-RDPBCGR 2.2.9.2.3).
struct SURFACE_FRAME_MARKER {
    uint32_t frameAction = 0;  // 0 begins a frame, 1 ends it
    uint32_t frameId = 0;
};

class SurfaceCommands {
public:
    explicit SurfaceCommands(rdpUpdate& update);
    ~SurfaceCommands();
    SurfaceCommands(const SurfaceCommands&) = delete;
    SurfaceCommands& operator=(const SurfaceCommands&) = delete;

    // The commands of a surface commands update, size bytes; 0, or -1 when
    // a command is unknown or the stream lacks its bytes. An unknown one is
    // a warning, or detail where the update's readFault() takes the cause.
    int recv(uint32_t size, wStreamView* s);
    // One command behind its type field; *commandLength is its length
    // without that field. 0, or -1 when the stream lacks its bytes.
    int recvSurfaceBits(wStreamView* s, uint32_t* commandLength);
    int recvFrameMarker(wStreamView* s, uint32_t* commandLength);
    // The surface bits just read, to the RemoteFX (codec id 3) or NSCodec
    // (1) decoder of the connection's codec set, made on first use.
    void decodeSurfaceBits();

    const SURFACE_BITS_COMMAND& surfaceBits() const { return m_surfaceBits; }
    const SURFACE_FRAME_MARKER& frameMarker() const { return m_frameMarker; }

    // Records every following command, from its type field on, as one
    // record of a capture file written at path. False when the file cannot
    // be opened (nothing is recorded then).
    bool openRecording(const QString& path);
    bool recording() const { return m_dump != nullptr; }

private:
    struct PcapCloser {
        void operator()(rdpPcap* pcap) const;
    };

    rdpUpdate& m_update;
    SURFACE_BITS_COMMAND m_surfaceBits;
    SURFACE_FRAME_MARKER m_frameMarker;
    std::unique_ptr<rdpPcap, PcapCloser> m_dump;
};
