#pragma once

// What the browser-message fuzz targets share: a quiet Qt log, a server
// configuration of their own, and their input format — records of one kind
// byte, a 16-bit little-endian length and that many bytes (the last record
// is cut at the end of the input).

#include "gateway/session/BrowserOutput.h"
#include "shell/ServerConfiguration.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace gateway_fuzz {

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Silences Qt's log and makes the file at iniPath the server configuration:
// no log file, the debug traces on (so their masking runs too), then the
// target's own lines.
inline void useQuietConfiguration(const QString& iniPath, const QByteArray& extraLines = QByteArray())
{
    qInstallMessageHandler(quiet);
    QFile f(iniPath);
    if (f.open(QIODevice::WriteOnly))
        f.write("[Logging]\nlogFilename=\n[Client]\ndebugMessagesEnabled=1\n" + extraLines);
    f.close();
    ServerConfiguration::SetFilename(iniPath);
    ServerConfiguration::Reset();
}

// The output buffers every session of the target takes and puts back: two
// of them are a megabyte each, which under the sanitizers costs more to map
// and fault in than the rest of a session.
inline std::shared_ptr<BrowserOutputStock> outputStock()
{
    static const std::shared_ptr<BrowserOutputStock> stock = std::make_shared<BrowserOutputStock>();
    return stock;
}

// A browser session costs more to make and end than most inputs cost to
// run, so a target keeps one from input to input and makes it anew after
// kInputsPerSession inputs, so that what an input starts from is a short
// history, and whenever the last input closed it. With PORTAVO_FUZZ_FRESH_SESSION set in the environment
// every input gets a new one: a crash input then runs exactly as from the
// start (the mode in which a crash is reproduced and minimized).
constexpr int kInputsPerSession = 32;

inline bool freshSessionEachInput()
{
    static const bool fresh = std::getenv("PORTAVO_FUZZ_FRESH_SESSION") != nullptr;
    return fresh;
}

// Counts the inputs of the kept session: true when the next input needs a
// new one (and the count starts again).
class KeptSessionAge {
public:
    bool renew(bool closed)
    {
        if (closed || freshSessionEachInput() || m_inputs >= kInputsPerSession) {
            m_inputs = 1;
            return true;
        }
        ++m_inputs;
        return false;
    }

private:
    int m_inputs = kInputsPerSession;
};

// Calls onRecord(kind, bytes) for each record of the input.
template <typename OnRecord>
void forEachRecord(const uint8_t* data, size_t size, OnRecord&& onRecord)
{
    size_t at = 0;
    while (at + 3 <= size) {
        const unsigned kind = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        const QByteArray bytes(reinterpret_cast<const char*>(data + at), int(length));
        at += length;
        onRecord(kind, bytes);
    }
}

} // namespace gateway_fuzz
