/*
 * Finds an installed OpenH264 library at run time and hands out its decoder create and destroy
 * functions as one table. load() passes names in turn to loadOne(), which opens the file, resolves
 * the entries and checks the version. The first usable table ends the search, and if there is none
 * the collected refusals go into a single warning. loaded() keeps the outcome of one such search
 * for the process, and is_h264_supported() only asks whether a table is complete.
 */
#include "graphics/codec/OpenH264Library.h"

#include "graphics/codec/H264.h"

#include <QLibrary>
#include <QStringList>
#include <QtDebug>

#include <wels/codec_api.h>
#include <wels/codec_ver.h>

QStringList OpenH264EntryPoints::libraryNames()
{
    return {QStringLiteral("libopenh264-1.3.1-linux32"), QStringLiteral("libopenh264.so.7")};
}

namespace {

using GetCodecVersionFn = OpenH264Version (*)();
using CreateDecoderFn = long (*)(ISVCDecoder**);
using DestroyDecoderFn = void (*)(ISVCDecoder*);

// The entries of one library file, or an empty table and the reason it was
// refused. The interface's vtable and records changed between major
// versions (1.x and 2.x differ in both), so only the major version this
// program was compiled against is accepted.
OpenH264EntryPoints loadOne(const QString& name, QString* refusal)
{
    QLibrary library(name);
    if (!library.load()) {
        *refusal = library.errorString();
        return {};
    }
    const auto version = reinterpret_cast<GetCodecVersionFn>(library.resolve("WelsGetCodecVersion"));
    const auto create = reinterpret_cast<CreateDecoderFn>(library.resolve("WelsCreateDecoder"));
    const auto destroy = reinterpret_cast<DestroyDecoderFn>(library.resolve("WelsDestroyDecoder"));
    // resolve() answers null for a symbol the file lacks, so this test has to stand before
    // version() is called.
    if (!version || !create || !destroy) {
        *refusal = QStringLiteral("%1 lacks WelsGetCodecVersion, WelsCreateDecoder or WelsDestroyDecoder")
                       .arg(library.fileName());
        library.unload();
        return {};
    }
    // Asking for the version needs no decoder object, so a library with another vtable layout is
    // turned away before an ISVCDecoder exists.
    const OpenH264Version v = version();
    // Minor and revision are not compared: built against 2.x headers, a file reporting 1.3.1 is
    // refused and 2.0 or 2.6 passes.
    if (v.uMajor != OPENH264_MAJOR) {
        *refusal = QStringLiteral("%1 is OpenH264 %2.%3.%4, this program needs major version %5")
                       .arg(library.fileName())
                       .arg(v.uMajor)
                       .arg(v.uMinor)
                       .arg(v.uRevision)
                       .arg(OPENH264_MAJOR);
        library.unload();
        return {};
    }
    OpenH264EntryPoints table;
    table.createDecoder = create;
    table.destroyDecoder = destroy;
    table.fileName = library.fileName();
    qInfo().noquote() << Q_FUNC_INFO << "OpenH264" << QStringLiteral("%1.%2.%3").arg(v.uMajor).arg(v.uMinor).arg(v.uRevision)
                      << "from" << table.fileName;
    // The QLibrary object goes, the library stays loaded for the process.
    return table;
}

} // namespace

OpenH264EntryPoints OpenH264EntryPoints::load(const QStringList& names)
{
    QStringList refusals;
    for (const QString& name : names) {
        QString refusal;
        OpenH264EntryPoints table = loadOne(name, &refusal);
        if (table.usable())
            return table;
        refusals << refusal;
    }
    qWarning().noquote() << Q_FUNC_INFO << "OpenH264 is not available, H.264 stays off:" << refusals.join(QStringLiteral("; "));
    return {};
}

const OpenH264EntryPoints& OpenH264EntryPoints::loaded()
{
    // A function-local static is initialised once, with other threads waiting for it, so the
    // search and its warning do not repeat.
    static const OpenH264EntryPoints table = load(libraryNames());
    return table;
}

bool is_h264_supported(const OpenH264EntryPoints& entryPoints)
{
    return entryPoints.usable();
}

bool is_h264_supported()
{
    return is_h264_supported(OpenH264EntryPoints::loaded());
}
