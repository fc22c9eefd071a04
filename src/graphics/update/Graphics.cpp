#include "graphics/update/Graphics.h"

#include "gateway/session/RemoteImage.h"
#include "graphics/codec/ColorConverter.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"

#include <cstring>

namespace {

void free_clrconv(CLRCONV* clrconv)
{
    rdpc_clrconv_free(clrconv);
}

CLRCONV* make_clrconv(rdpContext& context)
{
    rdpState* state = context.rdp() ? context.rdp()->displayState() : nullptr;
    return state ? rdpc_clrconv_new(&state->ColorDepth) : nullptr;
}

} // namespace

rdpGraphics::rdpGraphics(rdpContext& context) : m_context(context), m_clrconv(make_clrconv(context), free_clrconv) {}

rdpGraphics::~rdpGraphics() = default;

std::shared_ptr<rdpGraphics> graphics_new(rdpContext& context)
{
    return std::make_shared<rdpGraphics>(context);
}

void Bitmap_SetSurface(rdpContext*, RemoteImage*, int) {}

BitmapDecodeResult Bitmap_Decompress(rdpContext& context, RemoteImage* image, const uint8_t* data, int width,
                                     int height, int bpp, size_t length, bool compressed, RDP_CODEC_ID codecId)
{
    std::shared_ptr<rdpGraphics> graphics = context.graphics;
    BitmapDecoders decoders;
    decoders.clrconv = graphics ? graphics->clrconv() : nullptr;
    decoders.nsc = &context.codecs.nsc;
    decoders.surface = context.codecs.gdi;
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
    }
    return result;
}
