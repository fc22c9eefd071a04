// The Base64 decoder of the crypto adapter on arbitrary text (it decodes
// launch data taken from the command line).
#include "rdp/crypto/crypto.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    // A copy of exactly the text, without a terminator behind it: the
    // decoder must stop at the length it is given.
    char* text = static_cast<char*>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(text, data, size);
    uint8_t* out = nullptr;
    int outLength = -1;
    crypto_base64_decode(text, static_cast<int>(size), &out, &outLength);
    if (out ? (outLength < 0 || static_cast<size_t>(outLength) > size / 4 * 3) : outLength != 0)
        std::abort();
    std::free(out);
    std::free(text);
    return 0;
}
