#pragma once

// The Windows-style runtime of the ported RDP code, over POSIX, the C
// library and Qt: memory, system information, time, files and host name,
// and synchronisation.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include <QByteArray>
#include <QString>

#include "runtime/WinTypes.h"

// ---------------------------------------------------------------- memory

// Tag that selects the zero-filling operator new: new (ZeroNewMemory) T.
struct ZeroNewMemory_t {};
inline constexpr ZeroNewMemory_t ZeroNewMemory{};

// Ordinary operator new, then every byte set to zero (the record's
// constructor, if any, runs after that). Throws std::bad_alloc.
void* operator new(std::size_t size, ZeroNewMemory_t const&);
void operator delete(void* pointer, ZeroNewMemory_t const&) noexcept;

// Throws std::bad_alloc when pointer is null.
inline void checkAlloc(const void* pointer) {
    if (!pointer) throw std::bad_alloc();
}

// Hooks of an allocation tracker; they do nothing.
inline void TMA_Enable() {}
inline void TMA_Disable() {}
inline void TMA_Report() {}
inline void TMA_MarkAllAsReported() {}
inline void _StartMemoryAllocationTracking() {}
inline void _StopMemoryAllocationTracking() {}

// Null for an odd alignment, or one the platform refuses (not a power of two
// or below 8), or when memory is short.
void* _aligned_malloc(size_t size, size_t alignment);
// Null when offset is not below size or the alignment is odd; alignments
// below 8 become 8; the block itself is aligned.
void* _aligned_offset_malloc(size_t size, size_t alignment, size_t offset);
// Plain reallocation: the alignment is only what realloc gives.
void* _aligned_realloc(void* pointer, size_t size, size_t alignment);
// Not supported: return null and leave the block alone.
void* _aligned_recalloc(void* pointer, size_t count, size_t size, size_t alignment);
void* _aligned_offset_realloc(void* pointer, size_t size, size_t alignment, size_t offset);
void* _aligned_offset_recalloc(void* pointer, size_t count, size_t size, size_t alignment, size_t offset);
size_t _aligned_msize(void* pointer, size_t alignment, size_t offset);
void _aligned_free(void* pointer);

// ---------------------------------------------------------------- system information

constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;

DWORD GetProcessorArchitecture();
DWORD GetNumberOfProcessors();
// Architecture and processor count; every other field is 0.
void GetSystemInfo(SYSTEM_INFO* info);
void GetNativeSystemInfo(SYSTEM_INFO* info);
// Reports Windows 7 SP1 (6.1.7601, workstation) for a record whose size
// field names OSVERSIONINFOA or OSVERSIONINFOEXA; FALSE for any other size.
BOOL GetVersionExA(OSVERSIONINFOA* info);
// Fills nothing and returns TRUE.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// The host name cut at its first ".". When its length is not below *size,
// *size becomes length + 1 and the result is FALSE; otherwise the name and a
// zero byte go to buffer (when given) and the result is TRUE, *size
// unchanged.
BOOL GetComputerNameA(char* buffer, DWORD* size);
// Formats 0 and 4 as GetComputerNameA; 1-3 and 5-7 the whole host name with
// the same size rule; other formats FALSE.
BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, char* buffer, DWORD* size);
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, WCHAR* buffer, DWORD* size);
// The two rules above for a given host name (the functions above use the
// system's); kept apart so the rules can be checked with any name.
BOOL ComputerNameFromHost(const QByteArray& host, COMPUTER_NAME_FORMAT format, char* buffer, DWORD* size);

// The system host name decoded as UTF-8.
QString gethostname();

// Processor features from CPUID leaf 1: 3 MMX, 6 SSE, 10 SSE2, 13 SSE3;
// other numbers FALSE.
BOOL IsProcessorFeaturePresent(DWORD feature);
// Extended features from CPUID leaf 1: 2 SSSE3, 3 SSE4.1, 4 SSE4.2; other
// numbers FALSE.
BOOL IsProcessorFeaturePresentEx(DWORD feature);

constexpr DWORD PF_MMX_INSTRUCTIONS_AVAILABLE = 3;
constexpr DWORD PF_XMMI_INSTRUCTIONS_AVAILABLE = 6;
constexpr DWORD PF_XMMI64_INSTRUCTIONS_AVAILABLE = 10;
constexpr DWORD PF_SSE3_INSTRUCTIONS_AVAILABLE = 13;
constexpr DWORD PF_EX_SSSE3 = 2;
constexpr DWORD PF_EX_SSE41 = 3;
constexpr DWORD PF_EX_SSE42 = 4;

// ---------------------------------------------------------------- time

// Milliseconds of CLOCK_MONOTONIC_RAW; 0 when the clock cannot be read.
uint64_t GetTickCount();
uint64_t GetTickCount64();
// The current whole second as 100 ns intervals since 1601-01-01 UTC, all in
// dwLowDateTime (64 bits wide here), dwHighDateTime 0.
void GetSystemTimeAsFileTime(FILETIME* time);

// 100 ns ticks since 0001-01-01, the time base of the time-zone rules.
constexpr uint64_t WindowsTicksAtUnixEpoch = 621355968000000000ull;
inline uint64_t rdpc_get_windows_time_from_unix_time(uint64_t unixTime) {
    return unixTime * 10000000ull + WindowsTicksAtUnixEpoch;
}
inline uint64_t rdpc_get_unix_time_from_windows_time(uint64_t ticks) {
    return (ticks - WindowsTicksAtUnixEpoch) / 10000000ull;
}
// The current time in those ticks.
uint64_t rdpc_windows_gmtime();

// ---------------------------------------------------------------- files and host

// fopen with the path in the locale's 8-bit encoding.
FILE* qfopen(const QString& path, const char* mode);
bool PathFileExistsA(const QString& path);
bool PathFileExistsW(const WCHAR* path);
// base + "/" + name, then each "\\" made "/", then each "//" made "/" (one
// left-to-right pass, so three slashes in a row become two).
QString qGetCombinedPath(const QString& base, const QString& name);
// One directory level; TRUE when it exists afterwards as a new directory.
BOOL CreateDirectoryA(const QString& path, void* attributes);
BOOL CreateDirectoryW(const WCHAR* path);

// ---------------------------------------------------------------- synchronisation

void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// The mutex functions create nothing and exclude nothing: they hand out the
// handle value 1, and waits on it return at once.
HANDLE CreateMutexA(void* attributes, BOOL initialOwner, const char* name);
HANDLE CreateMutexW(void* attributes, BOOL initialOwner, const WCHAR* name);
HANDLE CreateMutexExA(void* attributes, const char* name, DWORD flags, DWORD access);
HANDLE CreateMutexExW(void* attributes, const WCHAR* name, DWORD flags, DWORD access);
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, const WCHAR* name);
BOOL ReleaseMutex(HANDLE mutex);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD timeout, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeout);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeout, BOOL alertable);

constexpr DWORD WAIT_OBJECT_0 = 0;

// Event objects: a mutex, a wait condition, the signalled state and the
// reset mode.
HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
// When not signalled, waits once for at most timeout ms (INFINITE: no
// limit); an automatic-reset event is then cleared. Always WAIT_OBJECT_0,
// also after a timeout.
DWORD WaitForSingleObject(HANDLE event, DWORD timeout);
// Deletes an event. Null and the mutex handle value are ignored.
BOOL CloseHandle(HANDLE event);
