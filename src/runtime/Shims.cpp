/*
 * Carries Windows-style calls on POSIX, the C library and Qt, with several of them reduced to
 * fixed answers. Most functions stand alone and keep no state between calls; the A, W and Ex
 * variants mostly forward to one shared implementation or return a constant. Synchronisation is
 * the part with shared state: an event is a heap object whose address serves as its handle,
 * created by CreateEventA, signalled and waited on under its own lock, and released by
 * CloseHandle. Mutex handles are one constant that must be told apart from event addresses before
 * a handle is dereferenced.
 */
#include "runtime/Shims.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QWaitCondition>

// ---------------------------------------------------------------- memory

void* operator new(std::size_t size, ZeroNewMemory_t const&) {
    // Ordinary new throws rather than returning null, so the fill below has a valid block even
    // when memory runs out.
    void* p = ::operator new(size);
    std::memset(p, 0, size);
    return p;
}

// The language calls this form when a constructor throws inside new (ZeroNewMemory) T. A plain
// delete expression uses the ordinary operator, which fits because the block came from there.
void operator delete(void* pointer, ZeroNewMemory_t const&) noexcept { ::operator delete(pointer); }

void* _aligned_malloc(size_t size, size_t alignment) {
    // Zero passes this test as an even number and is caught by the minimum below.
    if (alignment % 2) return nullptr;
    // posix_memalign accepts only powers of two that are multiples of
    // sizeof(void*); refuse the others here rather than hand them on.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return nullptr;
    void* p = nullptr;
    // posix_memalign reports failure through its result and not through errno. Its blocks belong
    // to the malloc family, which is why _aligned_free can use free.
    if (posix_memalign(&p, alignment, size) != 0) return nullptr;
    return p;
}

void* _aligned_offset_malloc(size_t size, size_t alignment, size_t offset) {
    // The offset test also refuses a size of 0, since no offset is below it. An alignment such as
    // 12 gets past this function's checks and is refused by _aligned_malloc as not a power of two.
    if (offset >= size || alignment % 2) return nullptr;
    if (alignment < 8) alignment = 8;
    return _aligned_malloc(size, alignment);
}

void* _aligned_realloc(void* pointer, size_t size, size_t) { return std::realloc(pointer, size); }
void* _aligned_recalloc(void*, size_t, size_t, size_t) { return nullptr; }
void* _aligned_offset_realloc(void*, size_t, size_t, size_t) { return nullptr; }
void* _aligned_offset_recalloc(void*, size_t, size_t, size_t, size_t) { return nullptr; }
size_t _aligned_msize(void*, size_t, size_t) { return 0; }
void _aligned_free(void* pointer) { std::free(pointer); }

// ---------------------------------------------------------------- system information

DWORD GetProcessorArchitecture() { return PROCESSOR_ARCHITECTURE_AMD64; }

DWORD GetNumberOfProcessors() {
    // sysconf gives -1 on failure; callers then see one processor and never zero.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<DWORD>(n) : 1;
}

void GetSystemInfo(SYSTEM_INFO* info) {
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwNumberOfProcessors = GetNumberOfProcessors();
}

void GetNativeSystemInfo(SYSTEM_INFO* info) { GetSystemInfo(info); }

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info) return FALSE;
    // The caller must set the size field before the call, because it alone decides whether the
    // extended fields are written. Naming the larger size for a smaller record would make the cast
    // below write past its end.
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) return FALSE;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = static_cast<OSVERSIONINFOEXA*>(info);
        ex->wServicePackMajor = 1;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = 1;  // VER_NT_WORKSTATION
        ex->wReserved = 0;
    }
    return TRUE;
}

// The ported code's "unimplemented" print goes to the discarding diagnostic
// sink, so nothing is written.
BOOL GetVersionExW(OSVERSIONINFOW*) { return TRUE; }

static QByteArray systemHostName(size_t bufferSize) {
    char name[256] = {};
    if (bufferSize > sizeof name) bufferSize = sizeof name;
    // The two arguments select the POSIX function here, not the QString overload defined further
    // down.
    if (::gethostname(name, bufferSize) != 0) return QByteArray();
    // POSIX does not promise a terminator when the name is cut to fit, so the last byte is forced
    // to zero.
    name[bufferSize - 1] = '\0';
    return QByteArray(name);
}

BOOL ComputerNameFromHost(const QByteArray& host, COMPUTER_NAME_FORMAT format, char* buffer, DWORD* size) {
    if (!size) return FALSE;
    QByteArray name;
    switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS: {
        // "alpha.example.org" becomes "alpha"; a name without a dot is taken whole.
        const int dot = host.indexOf('.');
        name = dot < 0 ? host : host.left(dot);
        break;
    }
    case ComputerNameDnsHostname:
    case ComputerNameDnsDomain:
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsHostname:
    case ComputerNamePhysicalDnsDomain:
    case ComputerNamePhysicalDnsFullyQualified:
        name = host;
        break;
    default:
        return FALSE;
    }
    const DWORD length = static_cast<DWORD>(name.size());
    // Equality fails too, because the zero byte needs a place: a 5-character name with *size 5
    // sets *size to 6 and returns FALSE. This check comes before the one for a null buffer, so a
    // caller can pass null with size 0 to learn the size it needs.
    if (length >= *size) {
        *size = length + 1;
        return FALSE;
    }
    if (!buffer) return FALSE;
    std::memcpy(buffer, name.constData(), length);
    buffer[length] = '\0';
    return TRUE;
}

BOOL GetComputerNameA(char* buffer, DWORD* size) {
    return ComputerNameFromHost(systemHostName(256), ComputerNameNetBIOS, buffer, size);
}

BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, char* buffer, DWORD* size) {
    return ComputerNameFromHost(systemHostName(256), format, buffer, size);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT, WCHAR*, DWORD*) { return FALSE; }

QString gethostname() { return QString::fromUtf8(systemHostName(250)); }

namespace {
// The zero defaults matter: on other processors, or when CPUID lacks leaf 1, they stand and each
// feature query answers FALSE.
struct CpuidLeaf1 {
    unsigned ecx = 0;
    unsigned edx = 0;
};

CpuidLeaf1 cpuidLeaf1() {
    CpuidLeaf1 r;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &r.ecx, &r.edx)) r = CpuidLeaf1{};
#endif
    return r;
}
} // namespace

BOOL IsProcessorFeaturePresent(DWORD feature) {
    const CpuidLeaf1 id = cpuidLeaf1();
    switch (feature) {
    case PF_MMX_INSTRUCTIONS_AVAILABLE: return (id.edx >> 23) & 1;
    case PF_XMMI_INSTRUCTIONS_AVAILABLE: return (id.edx >> 25) & 1;
    case PF_XMMI64_INSTRUCTIONS_AVAILABLE: return (id.edx >> 26) & 1;
    case PF_SSE3_INSTRUCTIONS_AVAILABLE: return id.ecx & 1;
    default: return FALSE;
    }
}

BOOL IsProcessorFeaturePresentEx(DWORD feature) {
    const CpuidLeaf1 id = cpuidLeaf1();
    switch (feature) {
    case PF_EX_SSSE3: return (id.ecx >> 9) & 1;
    case PF_EX_SSE41: return (id.ecx >> 19) & 1;
    case PF_EX_SSE42: return (id.ecx >> 20) & 1;
    default: return FALSE;
    }
}

// ---------------------------------------------------------------- time

uint64_t GetTickCount64() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) return 0;
    // Both parts are cut to whole milliseconds: 12 s and 345678901 ns give 12345.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t GetTickCount() { return GetTickCount64(); }

void GetSystemTimeAsFileTime(FILETIME* time) {
    const uint64_t seconds = static_cast<uint64_t>(std::time(nullptr));
    // 11644473600 is the number of seconds from 1601 to 1970, so Unix time 0 gives
    // 116444736000000000. This epoch differs from that of rdpc_windows_gmtime, which counts from
    // year 1; the two values must not be mixed.
    time->dwLowDateTime = static_cast<DWORD>((seconds + 11644473600ull) * 10000000ull);
    time->dwHighDateTime = 0;
}

uint64_t rdpc_windows_gmtime() { return rdpc_get_windows_time_from_unix_time(static_cast<uint64_t>(std::time(nullptr))); }

// ---------------------------------------------------------------- files and host

FILE* qfopen(const QString& path, const char* mode) { return std::fopen(QFile::encodeName(path).constData(), mode); }

bool PathFileExistsA(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

bool PathFileExistsW(const WCHAR* path) { return path && PathFileExistsA(QString::fromWCharArray(path)); }

QString qGetCombinedPath(const QString& base, const QString& name) {
    QString path = base + QLatin1Char('/') + name;
    // Backslashes must go first so that mixed separators collapse as well: base "a\" and name "b"
    // give "a\/b", then "a//b", then "a/b".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

BOOL CreateDirectoryA(const QString& path, void*) { return !path.isEmpty() && QDir().mkdir(path); }

BOOL CreateDirectoryW(const WCHAR* path) { return path && CreateDirectoryA(QString::fromWCharArray(path), nullptr); }

// ---------------------------------------------------------------- synchronisation

void Sleep(DWORD milliseconds) {
    // Whole milliseconds in 64 bits: a 32-bit microsecond product would
    // wrap for sleeps above 71 minutes.
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time back into request,
    // so the loop sleeps only the rest. Any other error ends it.
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

DWORD SleepEx(DWORD milliseconds, BOOL) {
    Sleep(milliseconds);
    return 1;
}

namespace {
// Not an address: it only has to be non-null and distinct from an event's pointer, and must never
// be dereferenced.
HANDLE const fakeMutexHandle = reinterpret_cast<HANDLE>(1);

// The mutex guards signaled. manualReset is set before the handle is handed out and does not
// change afterwards.
struct EventObject {
    QMutex mutex;
    QWaitCondition condition;
    bool signaled = false;
    bool manualReset = false;
};

// Rules out only null and the mutex value. Anything else is taken for an EventObject pointer, so a
// handle of another origin or one already closed must not reach the event functions.
bool isEvent(HANDLE handle) { return handle && handle != fakeMutexHandle; }
} // namespace

HANDLE CreateMutexA(void*, BOOL, const char*) { return fakeMutexHandle; }
HANDLE CreateMutexW(void*, BOOL, const WCHAR*) { return fakeMutexHandle; }
HANDLE CreateMutexExA(void*, const char*, DWORD, DWORD) { return fakeMutexHandle; }
HANDLE CreateMutexExW(void*, const WCHAR*, DWORD, DWORD) { return fakeMutexHandle; }
HANDLE OpenMutexA(DWORD, BOOL, const char*) { return fakeMutexHandle; }
HANDLE OpenMutexW(DWORD, BOOL, const WCHAR*) { return fakeMutexHandle; }
BOOL ReleaseMutex(HANDLE) { return TRUE; }
// These three ignore their arguments: an event passed here is neither waited for nor cleared.
// Blocking on an event takes WaitForSingleObject.
DWORD WaitForSingleObjectEx(HANDLE, DWORD, BOOL) { return WAIT_OBJECT_0; }
DWORD WaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD) { return WAIT_OBJECT_0; }
DWORD WaitForMultipleObjectsEx(DWORD, const HANDLE*, BOOL, DWORD, BOOL) { return WAIT_OBJECT_0; }

// The name is ignored, so two calls with the same name give two unrelated events. The caller owns
// the result and releases it with CloseHandle.
HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
    auto* event = new EventObject;
    event->manualReset = manualReset != FALSE;
    event->signaled = initialState != FALSE;
    return event;
}

BOOL SetEvent(HANDLE handle) {
    if (!isEvent(handle)) return FALSE;
    auto* event = static_cast<EventObject*>(handle);
    // Setting the state under the lock keeps a signal from slipping in between a waiter's test and
    // its sleep. With no one waiting, the state stays set and the next wait returns at once.
    QMutexLocker lock(&event->mutex);
    event->signaled = true;
    if (event->manualReset)
        event->condition.wakeAll();
    else
        event->condition.wakeOne();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout) {
    if (!isEvent(handle)) return WAIT_OBJECT_0;
    auto* event = static_cast<EventObject*>(handle);
    // The condition's wait releases this lock while it sleeps and takes it again before returning,
    // so SetEvent can get in and the reset below still runs locked.
    QMutexLocker lock(&event->mutex);
    if (!event->signaled)
        event->condition.wait(&event->mutex, timeout == INFINITE ? ULONG_MAX : static_cast<unsigned long>(timeout));
    if (!event->manualReset) event->signaled = false;
    return WAIT_OBJECT_0;
}

// No thread may still be waiting on the event or using its handle, since its lock and condition
// are destroyed with it.
BOOL CloseHandle(HANDLE handle) {
    if (isEvent(handle)) delete static_cast<EventObject*>(handle);
    return TRUE;
}
