// The setup text as a browser sends it: every line through the parser, the
// password decoders, the time parsers and the values derived from the record.

#include "rdp/locale/TimeZones.h"
#include "settings/RdpSetup.h"
#include "shell/ServerConfiguration.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Installed once before the first input, so log messages sent through Qt are dropped for the
    // whole run.
    qInstallMessageHandler(quiet);
    ServerConfiguration::SetFilename(QStringLiteral("/nonexistent/fuzz_setup_text.ini"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The cap of 65536 bytes also keeps the narrowing of size to int below lossless.
    if (size > 64 * 1024)
        return 0;
    // The explicit length keeps NUL bytes inside the input instead of ending the text at the first
    // one.
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    RdpSetup setup;
    if (!setup.loadData(text, 5, true))
        return 0;

    // Results from here on are discarded: no value is compared, so only a crash, a hang or a
    // sanitizer report makes an input fail.
    setup.calcSharedSessionUniqueId(setup.fullAddress, setup.username);
    setup.getScreenSizeQrdpText();
    setup.GetLvVar(setup.title);
    setup.configlibGetBoolValue(setup.codecs.toUtf8());
    setup.configlibGetIntValue(setup.kqId.toUtf8());
    RdpSetup::ParseDateTime(setup.timezoneStandardName);
    TIME_ZONE_INFORMATION tz;
    setup.fillTimeZone(tz);
    setup.timeZoneToCmdLineString();

    // A reference, so the three assignments change the record's own signature; they come before
    // check() so that it runs with values taken from the input.
    DigitalSignature& signature = setup.digitalSignature;
    signature.signedUser = setup.username;
    signature.signedServer = setup.fullAddress;
    signature.signedApplication = setup.alternateShell;
    signature.check(true, false);
    return 0;
}
