/*
 * Runs the capture file functions on real files in a temporary directory and checks both the
 * returned records and the raw bytes on disk. Writing goes through open with 1, add, flush and
 * close; reading through open with 0, then a record header followed by its content, or both in one
 * call. Damaged input is put together from FileHeader and recordHeader, and error reports are read
 * from captured stderr.
 */
#include "runtime/Pcap.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper when it fails; the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// These 24 bytes are little-endian, so d4c3b2a1 is the number 0xA1B2C3D4. The 24 in the size sums
// below is this header.
const QByteArray FileHeader = QByteArray::fromHex("d4c3b2a1" "0200" "0400" "00000000" "00000000" "ffffffff" "00000000");

// Builds the 16 bytes before a record's data: eight zero bytes, then both lengths with the low
// byte first. A length of 10 becomes 0a 00 00 00.
QByteArray recordHeader(uint32_t stored, uint32_t full) {
    QByteArray h(8, '\0');  // time stamp
    for (uint32_t v : {stored, full})
        for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    return h;
}

// GoogleTest creates a new fixture for each test, so file names can repeat between tests without
// clashing.
class RuntimePcapTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(RuntimePcapTest, EmptyCaptureIsExactlyTheHeader) {
    rdpPcap* pcap = pcap_open(path("empty.pcap"), 1);
    ASSERT_NE(pcap, nullptr);
    pcap_close(pcap);
    EXPECT_EQ(readFile(path("empty.pcap")).toHex(), FileHeader.toHex());
}

TEST_F(RuntimePcapTest, RecordsAreWrittenOnceAndReadBackInOrder) {
    const QString file = path("cap.pcap");
    char first[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    char second[3] = {'a', 'b', 'c'};
    rdpPcap* pcap = pcap_open(file, 1);
    ASSERT_NE(pcap, nullptr);
    pcap_add_record(pcap, first, sizeof first);
    EXPECT_TRUE(pcap_flush(pcap));
    // 26 is a 16-byte record header plus 10 bytes of data.
    EXPECT_EQ(readFile(file).size(), 24 + 26);
    EXPECT_TRUE(pcap_flush(pcap));  // nothing pending: nothing appended
    EXPECT_EQ(readFile(file).size(), 24 + 26);
    pcap_add_record(pcap, second, sizeof second);
    // No flush follows the second record, so closing has to write it: 16 + 3 = 19 more bytes.
    pcap_close(pcap);

    const QByteArray bytes = readFile(file);
    ASSERT_EQ(bytes.size(), 24 + 26 + 19);
    // Skips the file header and the 8-byte time stamp, landing on the two length fields, both 10.
    EXPECT_EQ(bytes.mid(24 + 8, 8).toHex(), "0a0000000a000000");
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    // Only the owner may read or write the capture.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    rdpPcap* in = pcap_open(file, 0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->header.magic_number, 0xA1B2C3D4u);

    pcap_record record{};
    ASSERT_TRUE(pcap_has_next_record(in));
    ASSERT_TRUE(pcap_get_next_record_header(in, &record));
    // Must hold before the content is read, since buffer has room for exactly 10 bytes.
    ASSERT_EQ(record.length, 10u);
    char buffer[10];
    // Reading in two steps lets the caller learn the length first and then supply the memory.
    record.data = buffer;
    ASSERT_TRUE(pcap_get_next_record_content(in, &record));
    EXPECT_EQ(QByteArray(buffer, 10), QByteArray(first, 10));

    // The one-step read allocates the data itself, and the caller frees it.
    ASSERT_TRUE(pcap_get_next_record(in, &record));
    EXPECT_EQ(QByteArray(static_cast<char*>(record.data), static_cast<int>(record.length)), "abc");
    std::free(record.data);
    EXPECT_FALSE(pcap_has_next_record(in));
    EXPECT_FALSE(pcap_get_next_record_header(in, &record));
    pcap_close(in);
}

TEST_F(RuntimePcapTest, HeaderOnlyFileHasNoRecords) {
    writeFile(path("h.pcap"), FileHeader);
    rdpPcap* in = pcap_open(path("h.pcap"), 0);
    ASSERT_NE(in, nullptr);
    EXPECT_FALSE(pcap_has_next_record(in));
    pcap_close(in);
}

TEST_F(RuntimePcapTest, RecordLengthIsBoundedByWhatTheFileHolds) {
    struct Case {
        const char* name;
        QByteArray body;
        bool headerAccepted;
    };
    // Four data bytes follow each record header, so a claimed length of 5 is refused and 4 is
    // accepted.
    const std::vector<Case> cases = {
        {"claims 4 GiB", recordHeader(0xFFFFFFFF, 0xFFFFFFFF) + "abcd", false},
        {"claims one byte too many", recordHeader(5, 5) + "abcd", false},
        {"exactly what is left", recordHeader(4, 4) + "abcd", true},
    };
    for (const Case& c : cases) {
        writeFile(path("bad.pcap"), FileHeader + c.body);
        rdpPcap* in = pcap_open(path("bad.pcap"), 0);
        ASSERT_NE(in, nullptr);
        pcap_record record{};
        EXPECT_EQ(pcap_get_next_record_header(in, &record), c.headerAccepted) << c.name;
        if (!c.headerAccepted) {
            // A refused header must not leave the claimed length behind, where a caller could
            // allocate or read by it.
            EXPECT_EQ(record.length, 0u) << c.name;
        }
        pcap_close(in);

        in = pcap_open(path("bad.pcap"), 0);
        // Clearing the record makes data null before the call, because the free below also runs
        // for refused cases.
        record = pcap_record{};
        EXPECT_EQ(pcap_get_next_record(in, &record), c.headerAccepted) << c.name;
        if (c.headerAccepted) {
            EXPECT_EQ(QByteArray(static_cast<char*>(record.data), 4), "abcd");
        }
        std::free(record.data);
        pcap_close(in);
    }

    // A content read asked for more than is left is refused too.
    writeFile(path("short.pcap"), FileHeader + recordHeader(4, 4) + "abcd");
    rdpPcap* in = pcap_open(path("short.pcap"), 0);
    pcap_record record{};
    ASSERT_TRUE(pcap_get_next_record_header(in, &record));
    char buffer[64];
    record.data = buffer;
    // Raises the length from the 4 in the file to 64. The buffer could hold that, but the file
    // cannot supply it.
    record.length = sizeof buffer;
    EXPECT_FALSE(pcap_get_next_record_content(in, &record));
    pcap_close(in);
}

TEST_F(RuntimePcapTest, OpenFailuresAndLinkRefusal) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(pcap_open(path("missing.pcap"), 0), nullptr);
    const std::string report = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, so this checks the prefix of the report.
    EXPECT_EQ(report.rfind("opening pcap dump: ", 0), 0u) << report;

    writeFile(path("victim"), "keep me");
    ASSERT_EQ(symlink(QFile::encodeName(path("victim")).constData(), QFile::encodeName(path("link.pcap")).constData()), 0);
    testing::internal::CaptureStderr();
    // Following the link would truncate its target, so the target's text is compared afterwards.
    EXPECT_EQ(pcap_open(path("link.pcap"), 1), nullptr);
    // Ends the capture and drops its text.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(path("victim")), "keep me");
}

TEST_F(RuntimePcapTest, ReadingRefusesFilesWithoutACaptureHeader) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // 23 bytes is one short of a full header. The two magic cases keep the rest of the header
    // intact, so the magic number alone must cause the refusal.
    const std::vector<Case> cases = {
        {"empty", QByteArray()},
        {"header cut short", FileHeader.left(23)},
        {"big-endian magic", QByteArray::fromHex("a1b2c3d4") + FileHeader.mid(4) + recordHeader(0, 0)},
        {"nanosecond magic", QByteArray::fromHex("4d3cb2a1") + FileHeader.mid(4)},
        {"not a capture", QByteArray(64, 'x')},
    };
    for (const Case& c : cases) {
        writeFile(path("foreign.pcap"), c.bytes);
        testing::internal::CaptureStderr();
        rdpPcap* in = pcap_open(path("foreign.pcap"), 0);
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(in, nullptr) << c.name;
        // The handle is null here, so pcap_close has to accept null.
        pcap_close(in);
        EXPECT_EQ(report.rfind("opening pcap dump: ", 0), 0u) << c.name << ": " << report;
    }
}

TEST_F(RuntimePcapTest, WritingRefusesAFileThatCannotTakeTheHeader) {
    // On Linux, writes to /dev/full fail as if the disk had no space left.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    testing::internal::CaptureStderr();
    rdpPcap* pcap = pcap_open("/dev/full", 1);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pcap, nullptr);
    pcap_close(pcap);
    EXPECT_EQ(report.rfind("opening pcap dump: ", 0), 0u) << report;
}

// A stream that refuses every write stands in for a full or failing disk.
TEST_F(RuntimePcapTest, FailedRecordWritesAreReportedAndEndTheCapture) {
    const QString file = path("cap.pcap");
    rdpPcap* pcap = pcap_open(file, 1);
    ASSERT_NE(pcap, nullptr);
    // Replaces the stream with a read-only one on the same file: writes fail, yet the header
    // already on disk can still be compared at the end.
    std::fclose(pcap->file);
    pcap->file = std::fopen(QFile::encodeName(file).constData(), "r");
    ASSERT_NE(pcap->file, nullptr);

    // Without its header a record is lost even when it has no data.
    for (uint32_t length : {0u, 3u}) {
        pcap_record record{};
        char data[3] = {'a', 'b', 'c'};
        record.data = data;
        record.length = length;
        EXPECT_EQ(pcap_write_record(pcap, &record), 0u) << length;
    }

    char data[3] = {'a', 'b', 'c'};
    // The record without data is queued first, so the failure already has to show on a write of a
    // record header alone.
    pcap_add_record(pcap, data, 0);
    pcap_add_record(pcap, data, sizeof data);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pcap_flush(pcap));
    // Adding after a failed flush is allowed, but it does not clear the failed state.
    pcap_add_record(pcap, data, sizeof data);
    EXPECT_FALSE(pcap_flush(pcap));  // still failed; reported once
    pcap_close(pcap);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.rfind("writing pcap dump: ", 0), 0u) << report;
    // The only line break is the last character, so two failed flushes and the close together gave
    // a single report line.
    EXPECT_EQ(report.find('\n'), report.size() - 1) << report;
    EXPECT_EQ(readFile(file).toHex(), FileHeader.toHex());
}
