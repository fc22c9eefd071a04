/*
 * Compresses pixel rectangles to JPEG through a table of TurboJPEG calls, on one handle that the
 * first compression creates and the destructor frees. A compression first makes sure of the
 * handle, then checks sizes, pitch, quality and output room, and only then lets the library write
 * straight into the caller's buffer. A handle that cannot be created cancels the session, if it
 * still exists.
 */
#include "display/FerrowJpeg.h"

#include "shell/SessionEnd.h"

#include <climits>

#include <QtGlobal>
#include <turbojpeg.h>

namespace {

// tjGetErrorStr2 returns a plain char*, so its address does not fit the table's const char* entry;
// this wrapper does.
const char* linkedErrorText(void* handle) {
    return tjGetErrorStr2(handle);
}

// The output room TurboJPEG may use, with the arguments already checked.
// With TJFLAG_NOREALLOC the library takes the destination to be at least
// this large, whatever size it is told.
unsigned long boundFor(const TurboJpegEntryPoints& tj, int width, int height) {
    const unsigned long bound = tj.bufSize(width, height, TJSAMP_422);
    // tjBufSize reports bad dimensions as -1 cast to unsigned long. A bound above INT_MAX is
    // refused too, because buffer sizes and JPEG lengths are passed as int.
    if (bound == static_cast<unsigned long>(-1) || bound > static_cast<unsigned long>(INT_MAX))
        return 0;
    return bound;
}

}  // namespace

const TurboJpegEntryPoints& TurboJpegEntryPoints::linked() {
    static const TurboJpegEntryPoints table{
        &tjInitCompress, &tjCompress2, &tjDestroy, &linkedErrorText, &tjBufSize,
    };
    return table;
}

// The table is kept by reference, so one handed in must outlive the compressor.
FerrowJpeg::FerrowJpeg(std::weak_ptr<ISessionCanceller> session, const TurboJpegEntryPoints& entryPoints)
    : m_session(std::move(session)), m_tj(entryPoints) {}

FerrowJpeg::~FerrowJpeg() {
    if (m_compressor) m_tj.destroy(m_compressor);
}

unsigned long FerrowJpeg::requiredOutputSize(int width, int height) const {
    if (width <= 0 || height <= 0) return 0;
    return boundFor(m_tj, width, height);
}

bool FerrowJpeg::jpeg_loadlibrary(const char* name, std::string& error) {
    m_compressor = m_tj.initCompress();
    if (m_compressor) return true;

    // There is no handle to ask yet, so the error text is requested with null.
    const char* text = m_tj.errorText(nullptr);
    error = text ? text : "";
    if (std::shared_ptr<ISessionCanceller> session = m_session.lock()) {
        session->Cancel(eFailedToLoadLibrary, QString::fromLatin1(name), 0);
    } else {
        qDebug("lock not acquired: %s %d %s", __FILE__, __LINE__, Q_FUNC_INFO);
    }
    return false;
}

int FerrowJpeg::turbo_jpeg_compress(unsigned char* output, int outputSize, int width, int height,
                                    const unsigned int* pixels, int pixelSize, int pitch,
                                    int quality, std::string& error) {
    if (!m_compressor) {
        if (!jpeg_loadlibrary(kLibraryName, error)) return 0;
        if (!m_compressor) {
            error = "Init Compress Error";
            return -1;
        }
    }

    // The caller's numbers decide how far TurboJPEG reads and writes, so they
    // are checked before it sees them.
    if (!output || !pixels || width <= 0 || height <= 0) {
        error = "invalid image or output buffer";
        return -3;
    }
    int pixelFormat;
    if (pixelSize == 4)
        pixelFormat = TJPF_BGRX;
    else if (pixelSize == 3)
        pixelFormat = TJPF_BGR;
    else {
        error = "unsupported pixel size " + std::to_string(pixelSize);
        return -3;
    }
    // The product is taken in 64 bits, as width * pixelSize could overflow an int. A 1000 pixel
    // row of 4 bytes needs a pitch of at least 4000.
    if (pitch < 0 || static_cast<long long>(pitch) < static_cast<long long>(width) * pixelSize) {
        error = "row pitch " + std::to_string(pitch) + " shorter than a row";
        return -3;
    }
    if (quality < 1 || quality > 100) {
        error = "quality " + std::to_string(quality) + " outside 1 to 100";
        return -3;
    }
    const unsigned long bound = boundFor(m_tj, width, height);
    if (bound == 0 || outputSize < 0 || static_cast<unsigned long>(outputSize) < bound) {
        error = "output buffer of " + std::to_string(outputSize) + " bytes below the worst case of " +
                std::to_string(bound);
        return -3;
    }

    // The library takes the address of the buffer pointer, so it gets a local copy that can be
    // compared with output afterwards. jpegSize goes in as the room and comes back as the length.
    unsigned char* destination = output;
    unsigned long jpegSize = static_cast<unsigned long>(outputSize);
    const int rc = m_tj.compress2(m_compressor, reinterpret_cast<const unsigned char*>(pixels), width,
                                  pitch, height, pixelFormat, &destination, &jpegSize, TJSAMP_422,
                                  quality, TJFLAG_NOREALLOC);
    if (rc != 0) {
        const char* text = m_tj.errorText(m_compressor);
        error = text ? text : "compression failed";
        return -3;
    }
    // Whatever the library reports, only a complete image inside the
    // caller's buffer counts as a result.
    if (destination != output || jpegSize == 0 || jpegSize > static_cast<unsigned long>(outputSize)) {
        error = "compressor returned no complete image";
        return -3;
    }
    // The cast cannot lose anything: the length was just checked against outputSize, itself an
    // int.
    return static_cast<int>(jpegSize);
}
