// Base64 decoding of the agent's command-line values: any text decodes
// without error to at most three bytes per four characters.
#include "agent/AgentText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = base64Decode(text);
    if (decoded.size() > (size * 3) / 4)
        std::abort();
    return 0;
}
