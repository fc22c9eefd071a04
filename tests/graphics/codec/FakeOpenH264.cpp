// A library with OpenH264's entry-point names that reports an older major
// version, whose decoder interface differs from the installed one.
#include <wels/codec_api.h>

extern "C" {
OpenH264Version WelsGetCodecVersion(void)
{
    return OpenH264Version{1, 3, 1, 0};
}
long WelsCreateDecoder(ISVCDecoder** decoder)
{
    *decoder = nullptr;
    return 1;
}
void WelsDestroyDecoder(ISVCDecoder*) {}
}
