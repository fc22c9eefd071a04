// The browser's microphone sound: length-prefixed Opus packets through the
// session's decoder, or 22050 Hz mono PCM through the converter. The first
// byte picks the path and the decode options; the rest is the item.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <opus.h>

#include "channels/AudioCoding.h"
#include "channels/OpusDecoderImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const uint8_t mode = data[0];
    const QByteArray item(reinterpret_cast<const char*>(data + 1), int(size - 1));

    if (mode & 1) {
        QByteArray converted;
        if (!EncodeWavFragment(item, converted, 22050, 1, 44100, 2)) std::abort();
        if (converted.size() != (item.size() / 2) * 8) std::abort();
        return 0;
    }

    const int channels = (mode & 2) ? 1 : 2;
    const bool duplicate = (mode & 4) != 0;
    int error = 0;
    OpusDecoderImpl decoder;
    decoder.set(opus_decoder_create(48000, channels, &error));
    if (!decoder.get()) return 0;
    decoder.skip() = (mode & 8) ? kOpusStartSkip : 0;
    QByteArray area(OpusDecodeAreaBytes(channels, duplicate), 0);
    QByteArray pending;
    DecodeOpusFragment(pending, item, decoder.get(), decoder.skip(), channels,
                       reinterpret_cast<uchar*>(area.data()), duplicate);
    if (pending.size() > kOpusMaxDecodedBytesPerFragment || decoder.skip() < 0) std::abort();
    return 0;
}
