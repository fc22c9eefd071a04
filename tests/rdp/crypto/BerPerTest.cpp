// BER and PER: exact bytes of the writers, round trips, and readers that
// refuse short, overlong or mismatching input without reading past the data.
#include "rdp/crypto/ber.h"
#include "rdp/crypto/per.h"

#include "HexUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs a writer on a fresh stream and answers the bytes it wrote.
QByteArray written(const std::function<void(wStream*)>& write) {
    // 512 bytes suffice because the length and tag writers put down headers only: a length of
    // 65535 costs 3 bytes here, not 65535. The result ends at the write position, not at the
    // capacity.
    auto s = std::make_unique<wStream>(wStream::Stack, 512);
    write(s.get());
    return QByteArray(reinterpret_cast<const char*>(Stream_Buffer(s.get())), static_cast<int>(Stream_Offset(s.get())));
}

// A stream over exactly these bytes, so any over-read is outside the buffer
// (and caught by the sanitizer).
struct Input {
    explicit Input(const QByteArray& bytes)
        : data(bytes), s(std::make_unique<wStream>(data.isEmpty() ? "" : data.constData(), data.size())) {}
    // Must stay declared before s. Members are initialised in declaration order, and the stream is
    // built over this array's memory, which therefore has to exist first and live as long as the
    // stream.
    QByteArray data;
    std::unique_ptr<wStream> s;
    wStream* operator->() { return s.get(); }
    // Lets an Input be passed directly to a reader that expects a wStream pointer.
    operator wStream*() { return s.get(); }
    size_t offset() const { return Stream_Offset(s.get()); }
};

TEST(BerCodec, WritersProduceTheShortestForms) {
    // Lengths take one byte up to 127, then 81 plus one byte up to 255, then 82 plus two. DER
    // integers are signed, so a value whose top bit is set gets a leading zero: 0x7F is 02017f,
    // but 0x80 is 02020080, and 0x80000000 needs five content bytes.
    struct Case {
        std::function<int(wStream*)> write;
        // In the contextual rows the final flag selects the constructed form: tag 3 with it is
        // 0xA0 + 3 = a3, while tag 0 without it is 80. The length follows, so 200 appears as 81c8.
        const char* hex;
    } cases[] = {
        {[](wStream* s) { return ber_write_length(s, 0); }, "00"},
        {[](wStream* s) { return ber_write_length(s, 127); }, "7f"},
        {[](wStream* s) { return ber_write_length(s, 128); }, "8180"},
        {[](wStream* s) { return ber_write_length(s, 255); }, "81ff"},
        {[](wStream* s) { return ber_write_length(s, 256); }, "820100"},
        {[](wStream* s) { return ber_write_integer(s, 0); }, "020100"},
        {[](wStream* s) { return ber_write_integer(s, 0x7F); }, "02017f"},
        {[](wStream* s) { return ber_write_integer(s, 0x80); }, "02020080"},
        {[](wStream* s) { return ber_write_integer(s, 0xFFFF); }, "020300ffff"},
        {[](wStream* s) { return ber_write_integer(s, 0x10000); }, "0203010000"},
        {[](wStream* s) { return ber_write_integer(s, 0x7FFFFF); }, "02037fffff"},
        {[](wStream* s) { return ber_write_integer(s, 0x800000); }, "020400800000"},
        {[](wStream* s) { return ber_write_integer(s, 0x7FFFFFFF); }, "02047fffffff"},
        // Beyond the encodable range of a 4-byte content: still valid DER.
        {[](wStream* s) { return ber_write_integer(s, 0x80000000); }, "02050080000000"},
        {[](wStream* s) { return ber_write_sequence_tag(s, 300); }, "3082012c"},
        {[](wStream* s) { return ber_write_contextual_tag(s, 3, 5, true); }, "a305"},
        {[](wStream* s) { return ber_write_contextual_tag(s, 0, 200, false); }, "8081c8"},
        {[](wStream* s) { return ber_write_octet_string(s, reinterpret_cast<const BYTE*>("Duca"), 4); }, "0404" "44756361"},
    };
    for (const auto& c : cases) {
        int result = 0;
        // The writer's return value leaves through the captured result, because written answers
        // only the bytes. Both are compared, so right bytes with a wrong count still fail.
        const QByteArray bytes = written([&](wStream* s) { result = c.write(s); });
        EXPECT_EQ(toHex(bytes), c.hex);
        EXPECT_EQ(result, bytes.size()) << c.hex << ": the writer reports what it wrote";
    }
    // The size functions agree with the writers.
    for (uint32_t v : {0u, 0x7Fu, 0x80u, 0x7FFFu, 0x8000u, 0x7FFFFFu, 0x800000u, 0x7FFFFFFFu, 0x80000000u})
        EXPECT_EQ(ber_sizeof_integer(v), written([&](wStream* s) { ber_write_integer(s, v); }).size()) << v;
    // These are the edges of the one-, two- and three-byte length forms. The tag sizes cover the
    // header only, while the octet string and sequence sizes add the content: for 256 that is 1 +
    // 3 + 256 = 260.
    for (int len : {0, 127, 128, 255, 256, 65535}) {
        EXPECT_EQ(_ber_sizeof_length(len), written([&](wStream* s) { ber_write_length(s, len); }).size());
        EXPECT_EQ(ber_sizeof_sequence_tag(len), 1 + _ber_sizeof_length(len));
        EXPECT_EQ(ber_sizeof_contextual_tag(len), 1 + _ber_sizeof_length(len));
        EXPECT_EQ(ber_sizeof_octet_string(len), 1 + _ber_sizeof_length(len) + len);
        EXPECT_EQ(ber_sizeof_sequence(len), 1 + _ber_sizeof_length(len) + len);
    }
}

TEST(BerCodec, TagWritersAndReadersRoundTrip) {
    // Headers are written back to back without the content they announce, so a reader that takes a
    // byte too many or too few makes the next tag mismatch.
    const QByteArray bytes = written([](wStream* s) {
        ber_write_application_tag(s, 101, 300);  // MCS Connect-Initial, T.125
        ber_write_application_tag(s, 10, 2);
        ber_write_sequence_tag(s, 127);
        ber_write_octet_string_tag(s, 128);
        ber_write_enumerated(s, 2, 3);
        ber_write_BOOL(s, 1);
        ber_write_BOOL(s, 0);
        ber_write_universal_tag(s, BER_TAG_INTEGER, false);
        ber_write_integer(s, 0x10000);
    });
    // Application tag 10 fits into the tag byte, 0x60 + 10 = 6a. Number 101 does not fit into its
    // five bits, so the byte becomes 7f and the number follows as 65. Near the end, the lone 02 is
    // the bare universal tag, and the next 02 opens the complete integer.
    EXPECT_EQ(toHex(bytes), "7f6582012c" "6a02" "307f" "048180" "0a0102" "0101ff" "010100" "02" "0203010000");

    Input in(bytes);
    int length = 0;
    // The announced 300 bytes are not in the stream; the reader reports the length and leaves
    // checking for the content to its caller.
    ASSERT_TRUE(ber_read_application_tag(in, 101, &length));
    EXPECT_EQ(length, 300);
    ASSERT_TRUE(ber_read_application_tag(in, 10, &length));
    EXPECT_EQ(length, 2);
    ASSERT_TRUE(ber_read_sequence_tag(in, &length));
    EXPECT_EQ(length, 127);
    ASSERT_TRUE(ber_read_octet_string_tag(in, &length));
    EXPECT_EQ(length, 128);
    BYTE enumerated = 0;
    // The last argument is the number of values, so with 3 the highest accepted value is 2.
    ASSERT_TRUE(ber_read_enumerated(in, &enumerated, 3));
    EXPECT_EQ(enumerated, 2);
    BOOL flag = 0;
    ASSERT_TRUE(ber_read_BOOL(in, &flag));
    // True is written as ff but read back as 1: the reader normalises a non-zero byte.
    EXPECT_EQ(flag, 1);
    ASSERT_TRUE(ber_read_BOOL(in, &flag));
    EXPECT_EQ(flag, 0);
    // Reads the tag byte alone, without a length, so the integer behind it still has its own tag
    // for ber_read_integer.
    ASSERT_TRUE(ber_read_universal_tag(in, BER_TAG_INTEGER, false));
    uint32_t value = 0;
    ASSERT_TRUE(ber_read_integer(in, &value));
    EXPECT_EQ(value, 0x10000u);
    EXPECT_EQ(Stream_Left(in), 0u);
}

TEST(BerCodec, ReadersAcceptAndRefuse) {
    using Reader = std::function<bool(wStream*)>;
    // The readers are named so that table rows can point to them. The values they read are dropped
    // here; the table judges only acceptance and the stream position.
    const Reader length = [](wStream* s) { int n = 0; return ber_read_length(s, &n); };
    const Reader integer = [](wStream* s) { uint32_t v = 0; return ber_read_integer(s, &v); };
    // Without a destination the content is only skipped, so its size is not limited to what a
    // uint32_t holds. The row with 20 content bytes consumes 2 + 20 = 22, whereas the reader above
    // refuses 8 bytes.
    const Reader skipInteger = [](wStream* s) { return ber_read_integer(s, nullptr); };
    // The count is 5, so 4 is accepted and 5 refused.
    const Reader enumerated5 = [](wStream* s) { BYTE v = 0; return ber_read_enumerated(s, &v, 5); };
    const Reader boolean = [](wStream* s) { BOOL v = 0; return ber_read_BOOL(s, &v); };
    // The reader takes the tag, the length and the byte of unused bits, not the bits themselves.
    // In 0382010100 the length is 257, yet the 5 bytes present are enough: 1 + 3 + 1.
    const Reader bitString = [](wStream* s) { int n = 0; BYTE p = 0; return ber_read_bit_string(s, &n, &p); };
    const Reader sequence = [](wStream* s) { int n = 0; return ber_read_sequence_tag(s, &n); };
    const Reader application101 = [](wStream* s) { int n = 0; return ber_read_application_tag(s, 101, &n); };
    struct Case {
        const char* name;
        const Reader* read;
        const char* hex;
        bool ok;
        size_t consumed;  // checked on success
    } cases[] = {
        {"length short form", &length, "7f", true, 1},
        {"length one byte", &length, "81ff", true, 2},
        {"length two bytes", &length, "820100", true, 3},
        {"length three bytes refused", &length, "83010000", false, 0},
        {"length indefinite refused", &length, "80", false, 0},
        {"length bytes missing", &length, "82", false, 0},
        {"length second byte missing", &length, "8201", false, 0},
        {"length of empty data", &length, "", false, 0},
        {"integer 4 bytes", &integer, "0204ffffffff", true, 6},
        {"integer 8 bytes refused", &integer, "02080000000000000001", false, 0},
        {"integer empty content refused", &integer, "0200", false, 0},
        {"integer content short", &integer, "020301", false, 0},
        {"integer wrong tag", &integer, "030101", false, 0},
        {"skipped integer of any length", &skipInteger, "0214" "0102030405060708090a0b0c0d0e0f1011121314", true, 22},
        {"skipped integer past the data", &skipInteger, "021401", false, 0},
        {"enumerated below count", &enumerated5, "0a0104", true, 3},
        {"enumerated at count refused", &enumerated5, "0a0105", false, 0},
        {"enumerated of length 2 refused", &enumerated5, "0a020000", false, 0},
        {"enumerated value missing", &enumerated5, "0a01", false, 0},
        {"BOOL any non-zero is true", &boolean, "010107", true, 3},
        {"BOOL of length 2 refused", &boolean, "01020000", false, 0},
        {"BOOL value missing", &boolean, "0101", false, 0},
        {"bit string reads its unused-bits byte", &bitString, "03820101" "00", true, 5},
        {"bit string without content refused", &bitString, "0300", false, 0},
        {"bit string content missing", &bitString, "0305", false, 0},
        {"sequence", &sequence, "3000", true, 2},
        {"sequence wrong tag", &sequence, "3100", false, 0},
        {"application tag above 30", &application101, "7f6500", true, 3},
        {"application tag number differs", &application101, "7f6600", false, 0},
        {"application tag number missing", &application101, "7f", false, 0},
    };
    for (const auto& c : cases) {
        Input in(hexBytes(c.hex));
        EXPECT_EQ((*c.read)(in), c.ok) << c.name;
        if (c.ok) {
            // The position is compared only on success. After a refusal a reader may have taken
            // part of the header, so the check below demands no more than that it stayed within
            // the data.
            EXPECT_EQ(in.offset(), c.consumed) << c.name;
        }
        EXPECT_LE(in.offset(), static_cast<size_t>(in.data.size())) << c.name;
    }
}

TEST(BerCodec, ContextualTagProbeLeavesTheStreamOnAMismatch) {
    // Constructed tag 1 with 3 content bytes, which hold the integer 5.
    Input in(hexBytes("a1 03 02 01 05"));
    int length = 0;
    EXPECT_FALSE(ber_read_contextual_tag(in, 0, &length, true));
    // The unchanged offset lets a caller probe for an optional field and, if it is absent, try
    // another tag at the same place.
    EXPECT_EQ(in.offset(), 0u);
    EXPECT_FALSE(ber_read_contextual_tag(in, 1, &length, false)) << "primitive form differs";
    EXPECT_EQ(in.offset(), 0u);
    ASSERT_TRUE(ber_read_contextual_tag(in, 1, &length, true));
    EXPECT_EQ(length, 3);
    // A match consumes the tag and length only, so the stream now stands at the integer inside.
    EXPECT_EQ(in.offset(), 2u);

    // The braces matter: with QByteArray() in their place, the line would declare a function
    // instead of an object.
    Input empty(QByteArray{});
    EXPECT_FALSE(ber_read_contextual_tag(empty, 0, &length, true));
    // A matching tag whose length is cut off is a failure, not a probe miss.
    Input cut(hexBytes("a0 82 01"));
    EXPECT_FALSE(ber_read_contextual_tag(cut, 0, &length, true));
}

TEST(PerCodec, WritersProduceTheAlignedForms) {
    // Six numbers but five bytes on the wire: the first two share one byte, so the result is 00 14
    // 7c 00 01 behind a length of 05.
    const BYTE t124[6] = {0, 0, 20, 124, 0, 1};
    // PER lengths take one byte up to 127, then two with the high bit set, so 128 is 8080 and
    // 0x7FFF, as ffff, is the largest that fits. Integers carry a count of 1, 2 or 4 content
    // bytes; 0x10000 would fit in three but is written with four.
    struct Case {
        std::function<void(wStream*)> write;
        // A minimum is subtracted before writing and does not appear on the wire: 1007 with
        // minimum 1001 is 0006, and "Duca" with minimum 4 starts with 00. Numeric strings pack two
        // digits per byte and fill an odd end with a zero: 98765 becomes 98 76 50.
        const char* hex;
    } cases[] = {
        {[](wStream* s) { per_write_length(s, 127); }, "7f"},
        {[](wStream* s) { per_write_length(s, 128); }, "8080"},
        {[](wStream* s) { per_write_length(s, 0x7FFF); }, "ffff"},
        {[](wStream* s) { per_write_integer(s, 0xFF); }, "01ff"},
        {[](wStream* s) { per_write_integer(s, 0x100); }, "020100"},
        {[](wStream* s) { per_write_integer(s, 0x10000); }, "0400010000"},
        {[](wStream* s) { per_write_integer16(s, 1007, 1001); }, "0006"},
        {[&](wStream* s) { per_write_object_identifier(s, t124); }, "0500147c0001"},
        // GCC Conference Create Request key "Duca", T.124 8.7
        {[](wStream* s) { per_write_octet_string(s, reinterpret_cast<const BYTE*>("Duca"), 4, 4); }, "0044756361"},
        {[](wStream* s) { per_write_octet_string(s, reinterpret_cast<const BYTE*>("ab"), 2, 4); }, "046162"},
        {[](wStream* s) { per_write_numeric_string(s, reinterpret_cast<const BYTE*>("1"), 1, 1); }, "0010"},
        {[](wStream* s) { per_write_numeric_string(s, reinterpret_cast<const BYTE*>("1234"), 4, 1); }, "031234"},
        {[](wStream* s) { per_write_numeric_string(s, reinterpret_cast<const BYTE*>("98765"), 5, 0); }, "05987650"},
        {[](wStream* s) { per_write_padding(s, 3); }, "000000"},
        {[](wStream* s) {
             // These four writers put down one byte each, in call order, which gives 00 08 01 00.
             per_write_choice(s, 0x00);
             per_write_selection(s, 0x08);
             per_write_number_of_sets(s, 1);
             per_write_enumerated(s, 0, 1);
         },
         "00080100"},
        {[](wStream* s) { per_write_string(s, reinterpret_cast<const BYTE*>("McDn"), 4); }, "4d63446e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(written(c.write)), c.hex);
}

TEST(PerCodec, ReadersAcceptAndRefuse) {
    const BYTE t124[6] = {0, 0, 20, 124, 0, 1};
    using Reader = std::function<bool(wStream*)>;
    const Reader length = [](wStream* s) { uint16_t n = 0; return per_read_length(s, &n); };
    // Contents of 1 and 2 bytes are accepted; the four-byte form that the writer uses for 0x10000
    // is refused.
    const Reader integer = [](wStream* s) { uint32_t v = 0; return per_read_integer(s, &v); };
    // The minimum 1001 is added back, so 0006 gives 1007. For fffe the sum is 65534 + 1001 =
    // 66535, which does not fit into 16 bits and is refused instead of wrapping round.
    const Reader integer16 = [](wStream* s) { uint16_t v = 0; return per_read_integer16(s, &v, 1001); };
    const Reader enumerated = [](wStream* s) { BYTE v = 0; return per_read_enumerated(s, &v, 3); };
    // Compares with the expected identifier instead of returning one, so both a different last
    // number and a different length are refusals.
    const Reader oid = [&](wStream* s) { return per_read_object_identifier(s, t124); };
    // Also a comparison. The length byte has the minimum 4 added: 00 stands for 4 and matches, 01
    // stands for 5 and is refused.
    const Reader duca = [](wStream* s) { return per_read_octet_string(s, reinterpret_cast<const BYTE*>("Duca"), 4, 4); };
    // Skips the digits without returning them. In 031234 the length is 3 + 1 = 4 digits, packed
    // into 2 bytes, so 3 bytes are consumed; with 0312 the second digit byte is missing.
    const Reader numeric = [](wStream* s) { return per_read_numeric_string(s, 1); };
    const Reader padding = [](wStream* s) { return per_read_padding(s, 2); };
    const Reader choice = [](wStream* s) { BYTE v = 0; return per_read_choice(s, &v); };
    struct Case {
        const char* name;
        const Reader* read;
        const char* hex;
        bool ok;
        size_t consumed;
    } cases[] = {
        {"length two bytes", &length, "8100", true, 2},
        {"length second byte missing", &length, "81", false, 0},
        {"length of empty data", &length, "", false, 0},
        {"integer of 1 byte", &integer, "0107", true, 2},
        {"integer of 2 bytes", &integer, "020100", true, 3},
        {"integer of 4 bytes refused", &integer, "0400010000", false, 0},
        {"integer content missing", &integer, "0201", false, 0},
        {"integer16 adds the minimum", &integer16, "0006", true, 2},
        {"integer16 sum above 0xFFFF refused", &integer16, "fffe", false, 0},
        {"integer16 short", &integer16, "00", false, 0},
        {"enumerated below count", &enumerated, "02", true, 1},
        {"enumerated at count refused", &enumerated, "03", false, 0},
        {"object identifier equal", &oid, "0500147c0001", true, 6},
        {"object identifier differs", &oid, "0500147c0002", false, 0},
        {"object identifier length 6 refused", &oid, "0600147c000100", false, 0},
        {"object identifier short", &oid, "0500147c", false, 0},
        {"octet string equal", &duca, "0044756361", true, 5},
        {"octet string differs", &duca, "0044756362", false, 0},
        {"octet string length differs", &duca, "01447563610a", false, 0},
        {"octet string short", &duca, "00447563", false, 0},
        {"numeric string skipped", &numeric, "031234", true, 3},
        {"numeric string short", &numeric, "0312", false, 0},
        {"padding", &padding, "0000", true, 2},
        {"padding short", &padding, "00", false, 0},
        {"choice of empty data", &choice, "", false, 0},
    };
    for (const auto& c : cases) {
        Input in(hexBytes(c.hex));
        EXPECT_EQ((*c.read)(in), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(in.offset(), c.consumed) << c.name;
        }
        // Holds for refused input as well: whatever a reader took before giving up, it must not
        // have moved past the data.
        EXPECT_LE(in.offset(), static_cast<size_t>(in.data.size())) << c.name;
    }
}

TEST(PerCodec, ValuesRoundTrip) {
    // The values stay within what the readers accept: the integer fits into two content bytes, and
    // the channel is at least the minimum 1001.
    const QByteArray bytes = written([](wStream* s) {
        per_write_length(s, 256);
        per_write_integer(s, 0xABCD);
        per_write_integer16(s, 1003, 1001);
    });
    Input in(bytes);
    uint16_t length = 0;
    ASSERT_TRUE(per_read_length(in, &length));
    EXPECT_EQ(length, 256);
    uint32_t integer = 0;
    ASSERT_TRUE(per_read_integer(in, &integer));
    EXPECT_EQ(integer, 0xABCDu);
    uint16_t channel = 0;
    // The minimum must equal the one used for writing, because the stream holds only the
    // difference, 1003 - 1001 = 2.
    ASSERT_TRUE(per_read_integer16(in, &channel, 1001));
    EXPECT_EQ(channel, 1003);
}

} // namespace
