/*
 * Decodes a connection's bitmaps and keeps score of the results. Bitmap_Decompress gathers the
 * connection's converter, NSCodec slot and surface, passes them to the decoder overload, clears an
 * image that was left untouched, then updates the counters and the fault episode. The counters and
 * the episode live in rdpGraphics, so without that object a result is only returned, neither
 * counted nor logged.
 */
#include "graphics/update/Graphics.h"

#include "graphics/RemoteImage.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/update/ConnectionGraphics.h"
#include "rdp/core/Context.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"

#include <QDebug>
#include <QString>

#include <cstring>

namespace {

// unique_ptr does not call its deleter on null, so a state made without a converter frees nothing
// here.
void free_clrconv(CLRCONV* clrconv)
{
    rdpc_clrconv_free(clrconv);
}

CLRCONV* make_clrconv(rdpContext& context)
{
    // The session's display state, which the engine also keeps.
    const std::shared_ptr<IRdpSession> session = context.session().lock();
    rdpState* state = session ? session->displayState() : nullptr;
    // Passes the address of the session's depth, not its value.
    return state ? rdpc_clrconv_new(&state->ColorDepth) : nullptr;
}

void note_fault_episode(rdpGraphics::FaultEpisode& episode, BitmapDecodeResult result, int width, int height,
                        int bpp, size_t length, bool compressed, RDP_CODEC_ID codecId)
{
    if (result == BitmapDecodeResult::Decoded) {
        // Three failures and then a success: the first one warns, more reaches 2, and the success
        // reports 2. A lone failure leaves more at 0 and ends without a line.
        if (episode.open && episode.more > 0)
            qDebug().noquote() << "Bitmap_Decompress:" << episode.more
                               << "more bitmaps did not decode before this one did";
        episode = {};
        return;
    }
    if (episode.open) {
        ++episode.more;
        return;
    }
    episode.open = true;
    // A bad depth is named ahead of the result, but only for RDP_CODEC_ID_NONE; with another codec
    // id the cause follows from Failed or NotDecoded alone.
    const QString cause = codecId == RDP_CODEC_ID_NONE && !bitmap_depth_valid(bpp)
                              ? QStringLiteral("names %1 bits a pixel, a depth no connection uses").arg(bpp)
                          : result == BitmapDecodeResult::Failed
                              ? QStringLiteral("holds data that does not decode")
                              : QStringLiteral("has no decoder");
    qWarning().noquote() << QStringLiteral("Bitmap_Decompress: a %1 x %2 bitmap of %3 %4 bytes at %5 bpp (codec id %6) "
                                           "%7: not drawn; later bitmaps that fail until one decodes are not logged")
                                .arg(width)
                                .arg(height)
                                .arg(length)
                                .arg(compressed ? QStringLiteral("compressed") : QStringLiteral("raw"))
                                .arg(bpp)
                                .arg(uint32_t(codecId))
                                .arg(cause);
}

} // namespace

rdpGraphics::rdpGraphics(rdpContext& context, std::weak_ptr<IRdpGdi> surface)
    : m_context(context), m_surface(std::move(surface)), m_clrconv(make_clrconv(context), free_clrconv)
{
}

rdpGraphics::~rdpGraphics() = default;

std::shared_ptr<rdpGraphics> graphics_new(rdpContext& context, std::weak_ptr<IRdpGdi> surface)
{
    return std::make_shared<rdpGraphics>(context, std::move(surface));
}

void Bitmap_SetSurface(rdpContext*, RemoteImage*, int) {}

BitmapDecodeResult Bitmap_Decompress(rdpConnectionGraphics& connection, RemoteImage* image, const uint8_t* data,
                                     int width, int height, int bpp, size_t length, bool compressed,
                                     RDP_CODEC_ID codecId)
{
    // This shared copy keeps the converter behind the raw pointer below alive until the decode is
    // over.
    std::shared_ptr<rdpGraphics> graphics = connection.graphics;
    BitmapDecoders decoders;
    decoders.clrconv = graphics ? graphics->clrconv() : nullptr;
    // The address of the slot is passed, so a context made during decoding stays with the
    // connection for later bitmaps.
    decoders.nsc = &connection.codecs.nsc;
    if (graphics)
        decoders.surface = graphics->surface();
    // A null or empty image never reaches the decoder and keeps this value, so it still counts as
    // notDecoded and as a fault.
    BitmapDecodeResult result = BitmapDecodeResult::NotDecoded;
    if (image && !image->isNull())
        result = Bitmap_Decompress(decoders, image, data, width, height, bpp, length, compressed, codecId);
    // An image the entry did not take still holds an earlier bitmap.
    if (result == BitmapDecodeResult::NotDecoded && image && !image->isNull())
        std::memset(image->bits(), 0, size_t(image->sizeInBytes()));
    if (graphics) {
        if (result == BitmapDecodeResult::Decoded)
            ++graphics->counts.decoded;
        else if (result == BitmapDecodeResult::Failed)
            ++graphics->counts.failed;
        else
            ++graphics->counts.notDecoded;
        note_fault_episode(graphics->bitmapFaults, result, width, height, bpp, length, compressed, codecId);
    }
    return result;
}
