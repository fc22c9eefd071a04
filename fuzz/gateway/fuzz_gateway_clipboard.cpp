// The browser's clipboard data: a "data:text/plain," URL with percent-encoded
// UTF-8, turned into the text the host's clipboard gets. Input: the data as
// the browser sends it.
#include "gateway/session/RdpApi.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray url(reinterpret_cast<const char*>(data), int(size));
    const QString text = RdpApi::Clipboard::textFromDataUrl(url);
    if (!url.startsWith("data:text/plain,") && !text.isEmpty())
        std::abort();
    // Decoding only shrinks: three input bytes at most per escaped byte,
    // and a line end grows by one CR at most.
    if (text.size() > 2 * (url.size() - 16) + 1 && !text.isEmpty())
        std::abort();
    for (int i = 0; i < text.size(); ++i) {
        // Every line end is one CR LF, and the text stops at a zero byte.
        if (text[i] == QLatin1Char('\n') && (i == 0 || text[i - 1] != QLatin1Char('\r')))
            std::abort();
        if (text[i] == QChar(0))
            std::abort();
    }
    return 0;
}
