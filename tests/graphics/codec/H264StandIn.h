#pragma once

// A stand-in for OpenH264's decoder: the installed header's ISVCDecoder
// interface giving a picture of chosen size, strides and format, with
// planes it owns, released on the call the test picks. It records what it
// was called with. Shared by the unit tests and the fuzzer.

#include "graphics/codec/OpenH264Library.h"

#include <wels/codec_api.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace h264_test {

class StandInDecoder : public ISVCDecoder {
public:
    // When the picture comes out.
    enum class Release { WithData, WithoutData, Never };

    struct Call {
        bool withData;
        std::vector<uint8_t> data;
    };

    // Picture settings, read at each DecodeFrame2.
    int width = 64;
    int height = 32;
    int lumaStride = 64;
    int chromaStride = 32;
    int format = videoFormatI420;
    bool dropChromaPlane = false;
    Release release = Release::WithData;
    long initializeStatus = 0;

    // What happened.
    std::vector<Call> calls;
    bool initialized = false;
    bool uninitialized = false;
    SDecodingParam param{};

    // Planes of the current settings: plane i is rows x stride bytes, filled
    // by fill(plane, x, y); the default makes every sample of a plane
    // different from its neighbours.
    std::vector<uint8_t> planes[3];

    static uint8_t pattern(int plane, int x, int y) { return uint8_t(x * 7 + y * 13 + plane * 85); }

    void makePlanes()
    {
        const int chromaRows = (height + 1) / 2;
        const int rows[3] = {height, chromaRows, chromaRows};
        const int strides[3] = {lumaStride, chromaStride, chromaStride};
        for (int i = 0; i < 3; ++i) {
            const int w = i == 0 ? width : (width + 1) / 2;
            planes[i].assign(size_t(rows[i] > 0 ? rows[i] : 0) * size_t(strides[i] > 0 ? strides[i] : 0), 0xA5);
            for (int y = 0; y < rows[i]; ++y)
                for (int x = 0; x < w && x < strides[i]; ++x)
                    planes[i][size_t(y) * strides[i] + x] = pattern(i, x, y);
        }
    }

    long EXTAPI Initialize(const SDecodingParam* p) override
    {
        param = *p;
        initialized = true;
        return initializeStatus;
    }
    long EXTAPI Uninitialize() override
    {
        uninitialized = true;
        return 0;
    }
    DECODING_STATE EXTAPI DecodeFrame2(const unsigned char* src, const int length, unsigned char** dst,
                                       SBufferInfo* info) override
    {
        const bool withData = src != nullptr && length > 0;
        calls.push_back({withData, withData ? std::vector<uint8_t>(src, src + length) : std::vector<uint8_t>()});
        const bool out = (release == Release::WithData && withData) || (release == Release::WithoutData && !withData);
        if (!out)
            return dsErrorFree;
        makePlanes();
        info->iBufferStatus = 1;
        info->UsrData.sSystemBuffer.iWidth = width;
        info->UsrData.sSystemBuffer.iHeight = height;
        info->UsrData.sSystemBuffer.iFormat = format;
        info->UsrData.sSystemBuffer.iStride[0] = lumaStride;
        info->UsrData.sSystemBuffer.iStride[1] = chromaStride;
        for (int i = 0; i < 3; ++i)
            dst[i] = info->pDst[i] = planes[i].empty() ? nullptr : planes[i].data();
        if (dropChromaPlane)
            dst[2] = info->pDst[2] = nullptr;
        return dsErrorFree;
    }

    // Not called by the context.
    DECODING_STATE EXTAPI DecodeFrame(const unsigned char*, const int, unsigned char**, int*, int&, int&) override
    {
        return dsInvalidArgument;
    }
    DECODING_STATE EXTAPI DecodeFrameNoDelay(const unsigned char*, const int, unsigned char**, SBufferInfo*) override
    {
        return dsInvalidArgument;
    }
    DECODING_STATE EXTAPI FlushFrame(unsigned char**, SBufferInfo*) override { return dsInvalidArgument; }
    DECODING_STATE EXTAPI DecodeParser(const unsigned char*, const int, SParserBsInfo*) override
    {
        return dsInvalidArgument;
    }
    DECODING_STATE EXTAPI DecodeFrameEx(const unsigned char*, const int, unsigned char*, int, int&, int&, int&,
                                        int&) override
    {
        return dsInvalidArgument;
    }
    long EXTAPI SetOption(DECODER_OPTION, void*) override { return cmUnsupportedData; }
    long EXTAPI GetOption(DECODER_OPTION, void*) override { return cmUnsupportedData; }
};

// A table handing out one stand-in: createDecoder gives `next` (failing
// when it is null), destroyDecoder counts. Single-threaded use only.
struct StandInTable {
    static StandInDecoder*& next()
    {
        static StandInDecoder* decoder = nullptr;
        return decoder;
    }
    static int& destroyed()
    {
        static int count = 0;
        return count;
    }
    static long create(ISVCDecoder** decoder)
    {
        *decoder = next();
        return next() ? 0 : 1;
    }
    static void destroy(ISVCDecoder*) { ++destroyed(); }

    static OpenH264EntryPoints table()
    {
        OpenH264EntryPoints t;
        t.createDecoder = &create;
        t.destroyDecoder = &destroy;
        return t;
    }
};

} // namespace h264_test
