#pragma once

// OpenH264, loaded at run time: the decoder entry points the H.264 context
// calls, as a table. The process-wide table comes from the installed
// library; tests and fuzzers hand in tables whose decoder is a stand-in, or
// whose load failed.
//
// The decoder object is the C++ interface ISVCDecoder of <wels/codec_api.h>
// as installed (OpenH264 2.x). Only code that calls the decoder includes
// that header; this one does not, so the OpenH264 names stay out of the
// files that merely hold a context.

#include <QString>
#include <QStringList>

class ISVCDecoder;

struct OpenH264EntryPoints {
    // WelsCreateDecoder: 0 and a decoder, or non-zero.
    long (*createDecoder)(ISVCDecoder** decoder) = nullptr;
    // WelsDestroyDecoder.
    void (*destroyDecoder)(ISVCDecoder* decoder) = nullptr;
    // The file the entries were resolved from; empty for a stand-in table
    // and for a failed load.
    QString fileName;

    // Both decoder entry points are there.
    bool usable() const { return createDecoder && destroyDecoder; }

    // The names tried in turn by the process-wide table: the historic
    // library name first, then the installed Debian soname.
    static QStringList libraryNames();

    // The table of the first name that loads, reports the major version of
    // the OpenH264 interface this program was built against through
    // WelsGetCodecVersion, and resolves both decoder entry points. An empty
    // table, after one warning saying why each name was refused, when none
    // does. A library that is refused is unloaded again.
    static OpenH264EntryPoints load(const QStringList& names);

    // The process-wide table: load(libraryNames()) on first use, from any
    // thread; a failure is kept and never retried.
    static const OpenH264EntryPoints& loaded();
};

// Whether the table can make decoders.
bool is_h264_supported(const OpenH264EntryPoints& entryPoints);
