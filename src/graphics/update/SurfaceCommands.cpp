// Surface commands of the update dispatcher (MS-RDPBCGR 2.2.9.2): surface
// bits for the RemoteFX and NSCodec decoders, frame markers, and the
// recording of every command into a capture file.

#include "graphics/codec/NSCodec.h"
#include "graphics/codec/RfxContext.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/SurfaceCommands.h"
#include "graphics/update/Update.h"
#include "rdp/core/Context.h"
#include "runtime/Pcap.h"
#include "runtime/ReadFault.h"
#include "runtime/Stream.h"

#include <QDebug>
#include <QPoint>
#include <QRect>

#include <memory>
#include <new>

namespace {

// Codec ids of a surface bits command's bitmap data, as this client reads
// them.
enum : uint32_t {
    SURFACE_CODEC_NONE = 0,
    SURFACE_CODEC_NSCODEC = 1,
    SURFACE_CODEC_REMOTEFX = 3,
};

// A command's type field, which its length leaves out.
constexpr uint32_t kCommandTypeLength = 2;
// TS_SURFCMD_SET_SURF_BITS behind its type: destination rectangle and the
// fixed part of TS_BITMAP_DATA_EX.
constexpr uint32_t kSurfaceBitsHeaderLength = 20;
// TS_FRAME_MARKER behind its type.
constexpr uint32_t kFrameMarkerLength = 6;

} // namespace

SurfaceCommands::SurfaceCommands(rdpUpdate& update) : m_update(update) {}

SurfaceCommands::~SurfaceCommands() = default;

void SurfaceCommands::PcapCloser::operator()(rdpPcap* pcap) const
{
    pcap_close(pcap);
}

bool SurfaceCommands::openRecording(const QString& path)
{
    m_dump.reset(pcap_open(path, 1));
    return m_dump != nullptr;
}

int SurfaceCommands::recv(uint32_t size, wStreamView* s)
{
    uint64_t left = size;
    while (left > kCommandTypeLength) {
        const uint8_t* command = Stream_Pointer(s);
        uint16_t cmdType = 0;
        if (!Stream_Read_U16(s, cmdType))
            return -1;
        uint32_t commandLength = 0;
        int result = -1;
        switch (cmdType) {
        case CMDTYPE_SET_SURFACE_BITS:
        case CMDTYPE_STREAM_SURFACE_BITS:
            result = recvSurfaceBits(s, &commandLength);
            break;
        case CMDTYPE_FRAME_MARKER:
            result = recvFrameMarker(s, &commandLength);
            break;
        default:
            Stream_RefusalLine(m_update.readFault(),
                               QStringLiteral("the surface command type %1 is unknown").arg(cmdType))
                << "RDP_PROCESS_RESULTS rdpUpdate::update_recv_surfcmds(UINT32, wStream*)"
                << "unknown cmdType" << cmdType;
            return -1;
        }
        if (result < 0)
            return -1;
        const uint64_t recorded = uint64_t(commandLength) + kCommandTypeLength;
        if (m_dump) {
            pcap_add_record(m_dump.get(), command, uint32_t(recorded));
            pcap_flush(m_dump.get());
        }
        // The stream holds exactly the update, so a command cannot reach
        // beyond it; a size announcing less than the commands took ends
        // the walk.
        left = recorded < left ? left - recorded : 0;
    }
    return 0;
}

int SurfaceCommands::recvSurfaceBits(wStreamView* s, uint32_t* commandLength)
{
    // destLeft, destTop, destRight, destBottom; TS_BITMAP_DATA_EX: bpp,
    // flags, reserved, codecID, width, height, bitmapDataLength.
    uint16_t left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
    uint8_t bpp = 0, codecID = 0;
    uint32_t length = 0;
    Stream_Read_U16(s, left);
    Stream_Read_U16(s, top);
    Stream_Read_U16(s, right);
    Stream_Read_U16(s, bottom);
    Stream_Read_U8(s, bpp);
    Stream_SafeSkip(s, 2);
    Stream_Read_U8(s, codecID);
    Stream_Read_U16(s, width);
    Stream_Read_U16(s, height);
    Stream_Read_U32(s, length);
    if (Stream_ReadFailed(s))
        return -1;
    const uint8_t* data = Stream_Pointer(s);
    if (!Stream_SafeSkip(s, length))
        return -1;
    m_surfaceBits.destLeft = left;
    m_surfaceBits.destTop = top;
    m_surfaceBits.destRight = right;
    m_surfaceBits.destBottom = bottom;
    m_surfaceBits.bpp = bpp;
    m_surfaceBits.codecID = codecID;
    m_surfaceBits.width = width;
    m_surfaceBits.height = height;
    m_surfaceBits.bitmapDataLength = length;
    m_surfaceBits.bitmapData = data;
    *commandLength = kSurfaceBitsHeaderLength + length;
    decodeSurfaceBits();
    return 0;
}

int SurfaceCommands::recvFrameMarker(wStreamView* s, uint32_t* commandLength)
{
    uint16_t frameAction = 0;
    uint32_t frameId = 0;
    if (!Stream_Read_U16(s, frameAction) || !Stream_Read_U32(s, frameId))
        return -1;
    m_frameMarker.frameAction = frameAction;
    m_frameMarker.frameId = frameId;
    *commandLength = kFrameMarkerLength;
    m_update.SurfaceFrameMarker(frameAction, frameId);
    return 0;
}

void SurfaceCommands::decodeSurfaceBits()
{
    const SURFACE_BITS_COMMAND& cmd = m_surfaceBits;
    // Right and bottom are exclusive.
    const QRect rect(QPoint(int(cmd.destLeft), int(cmd.destTop)),
                     QPoint(int(cmd.destRight) - 1, int(cmd.destBottom) - 1));
    rdpCodecs& codecs = m_update.connection().codecs;
    try {
        switch (cmd.codecID) {
        case SURFACE_CODEC_REMOTEFX:
            if (!codecs.rfx)
                codecs.rfx = std::make_shared<RFX_CONTEXT>(&codecs, m_update.surface());
            codecs.rfx->rfx_process_message(cmd.bitmapData, cmd.bitmapDataLength, rect, &m_update.budget());
            break;
        case SURFACE_CODEC_NSCODEC:
            if (!m_update.budget().spendRect(rect.x(), rect.y(), rect.width(), rect.height())) {
                if (m_update.budget().warn())
                    qWarning().noquote() << "void SurfaceCommands::decodeSurfaceBits()"
                                         << "surface bits draw more than one message may:"
                                         << m_update.budget().pixelLimit() << "pixels; the rest are not drawn";
                break;
            }
            if (!codecs.nsc)
                codecs.nsc = std::make_shared<NSC_CONTEXT>(m_update.surface());
            codecs.nsc->nsc_process_message(true, cmd.bitmapData, cmd.bitmapDataLength, rect);
            break;
        case SURFACE_CODEC_NONE:
            break;
        default:
            qWarning().noquote() << "void SurfaceCommands::decodeSurfaceBits()"
                                 << "Unsupported"
                                 << "codecID:" << cmd.codecID;
            break;
        }
    } catch (const std::bad_alloc&) {
        // A decoder that cannot get its buffers draws nothing; the next
        // command may fare better.
        qWarning().noquote() << "void SurfaceCommands::decodeSurfaceBits()"
                             << "no memory for codec" << cmd.codecID;
    }
}
