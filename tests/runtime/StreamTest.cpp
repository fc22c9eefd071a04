/*
 * Pins down the behaviour of the byte stream through gtest cases that each build their own
 * streams, so they share no state and can run in any order. A stream is a buffer with a capacity,
 * a valid length, a position and a sticky read error. Writers advance the position, Stream_Seal
 * turns it into the length, and a rewind then lets readers run up to that length. Stream_Get_*
 * calls are the unchecked layer; Stream_Read_* calls test what is left first and record a failure.
 * Expected bytes are mostly written as hex, so layouts can be compared directly.
 */
#include "runtime/Stream.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "MessageCapture.h"

namespace {

// Takes the bytes from the start of the buffer up to the position, not up to the length, so it
// must be called while the position still stands at the end of what was written. After a rewind it
// would return an empty array.
QByteArray written(const wStream* s) {
    return QByteArray(reinterpret_cast<const char*>(Stream_Buffer(s)), static_cast<int>(Stream_Offset(s)));
}

QByteArray hexBytes(const char* hex) { return QByteArray::fromHex(hex); }

// A stack stream over a copy of the given bytes (the copy outlives the test).
struct Fixture {
    explicit Fixture(const QByteArray& bytes) : data(bytes), s(data.constData(), static_cast<uint32_t>(data.size())) {}
    // Must stay declared before the stream: members are initialised in declaration order, and the
    // stream's constructor takes its pointer and size from this array.
    QByteArray data;
    wStream s;
};

} // namespace

// ---------------------------------------------------------------- construction and growth

TEST(RuntimeStreamGrowth, ZeroSizedStackStreamUsesInlineArrayAndOnlyRaisesCapacity) {
    wStream s(wStream::Stack, 0);
    EXPECT_EQ(Stream_Buffer(&s), s.inlineBuffer);
    EXPECT_EQ(Stream_Capacity(&s), 0u);
    Stream_EnsureCapacity(&s, 100);
    EXPECT_EQ(Stream_Buffer(&s), s.inlineBuffer);
    // Inside the inline array the capacity becomes exactly the number asked for, 100 here. The
    // extra half is added only on the heap, where a request for 40000 gives 60000.
    EXPECT_EQ(Stream_Capacity(&s), 100u);
    EXPECT_EQ(Stream_Length(&s), 0u);
    // Asking for the full inline size is the last request that still needs no heap memory.
    Stream_EnsureCapacity(&s, wStream::InlineCapacity);
    EXPECT_EQ(Stream_Buffer(&s), s.inlineBuffer);

    wStream swapped(100u, wStream::Stack);  // size-first form, same stream
    EXPECT_EQ(Stream_Capacity(&swapped), 100u);
    EXPECT_EQ(Stream_Buffer(&swapped), swapped.inlineBuffer);
}

TEST(RuntimeStreamGrowth, LargeStreamStartsOnTheHeap) {
    // One byte more than the inline array holds. A stream built with a size starts with its length
    // equal to its capacity, so it counts as full of valid bytes until it is sealed or given
    // another length.
    wStream s(wStream::Stack, wStream::InlineCapacity + 1);
    EXPECT_NE(Stream_Buffer(&s), s.inlineBuffer);
    EXPECT_EQ(Stream_Capacity(&s), wStream::InlineCapacity + 1);
    EXPECT_EQ(Stream_Length(&s), wStream::InlineCapacity + 1);
    EXPECT_FALSE(s.external);
}

TEST(RuntimeStreamGrowth, InlineToHeapKeepsDataAndOffsetAndZeroesTheNewTail) {
    // The sizes here depend on the inline array: it must hold at least 3000 bytes for the fill
    // below to stay inside it, and fewer than 40000 for the growth to move to the heap.
    wStream s(wStream::Stack, 1000);
    // Multiplying by 7 makes neighbouring bytes differ and repeats the pattern only after 256
    // bytes, so a copy that is shifted or cut short shows up.
    for (int i = 0; i < 1000; ++i) Stream_Put_U8(&s, static_cast<uint8_t>(i * 7 + 1));
    // Bytes of the inline array past the capacity must not leak into the tail.
    std::memset(s.inlineBuffer + 1000, 0xAB, 2000);
    // The position is set well below the 1000 written bytes, so the check also catches a move that
    // copies only the bytes before the position and loses 321 to 999.
    Stream_SetOffset(&s, 321);

    Stream_EnsureCapacity(&s, 40000);

    ASSERT_NE(Stream_Buffer(&s), s.inlineBuffer);
    // 40000 * 3 / 2 = 60000. Growth raises only the capacity: the length below stays at 1000, so
    // the new zero bytes do not become readable data.
    EXPECT_EQ(Stream_Capacity(&s), 60000u);
    EXPECT_EQ(Stream_Offset(&s), 321u);
    EXPECT_EQ(Stream_Length(&s), 1000u);
    const uint8_t* b = Stream_Buffer(&s);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(b[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    for (int i = 1000; i < 60000; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(RuntimeStreamGrowth, HeapReallocationKeepsDataAndZeroesTheNewTail) {
    wStream s(wStream::Stack, 40000);
    std::memset(Stream_Buffer(&s), 0x5A, 40000);
    Stream_SetOffset(&s, 39990);
    // The position leaves 10 of 40000 bytes, so 20 more do not fit and the buffer must grow.
    Stream_EnsureRemainingCapacity(&s, 20);
    EXPECT_EQ(Stream_Capacity(&s), 60030u);  // (40000 + 20) * 3 / 2
    EXPECT_EQ(Stream_Offset(&s), 39990u);
    // The three indexes are the edges of the move: 39999 is the last old byte, 40000 the first new
    // one and 60029 the last byte of the new capacity.
    EXPECT_EQ(Stream_Buffer(&s)[39999], 0x5A);
    EXPECT_EQ(Stream_Buffer(&s)[40000], 0);
    EXPECT_EQ(Stream_Buffer(&s)[60029], 0);
}

TEST(RuntimeStreamGrowth, RequestsThatAlreadyFitChangeNothing) {
    wStream heap(wStream::Stack, 40000);
    uint8_t* before = Stream_Buffer(&heap);
    Stream_EnsureCapacity(&heap, 1000);
    Stream_SetOffset(&heap, 100);
    // 100 + 39900 is exactly 40000, the largest request that fits. An off-by-one in the comparison
    // would reallocate here and change the capacity.
    Stream_EnsureRemainingCapacity(&heap, 39900);
    EXPECT_EQ(Stream_Buffer(&heap), before);
    EXPECT_EQ(Stream_Capacity(&heap), 40000u);

    wStream inl(wStream::Stack, 100);
    Stream_SetOffset(&inl, 90);
    Stream_EnsureRemainingCapacity(&inl, 20);
    EXPECT_EQ(Stream_Capacity(&inl), 120u);  // capacity + n, not offset + n
    EXPECT_EQ(Stream_Buffer(&inl), inl.inlineBuffer);
}

TEST(RuntimeStreamGrowth, ExternalBufferIsCopiedNotReallocated) {
    uint8_t caller[4] = {1, 2, 3, 4};
    wStream s(caller, sizeof caller, wStream::Stack);
    EXPECT_TRUE(s.external);
    // With the position at the end of the four bytes there is no room left, so the next request
    // must move the data into memory the stream owns. The caller's array is not from the heap and
    // must never be passed to a reallocation.
    Stream_SetOffset(&s, 4);
    Stream_EnsureRemainingCapacity(&s, 40000);
    EXPECT_FALSE(s.external);
    EXPECT_NE(Stream_Buffer(&s), caller);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(Stream_Buffer(&s)), 4), hexBytes("01020304"));
    Stream_Put_U32(&s, 0xFFFFFFFF);
    EXPECT_EQ(caller[3], 4);  // the caller's buffer is left alone
}

TEST(RuntimeStreamGrowth, UnrepresentableSizesThrowInsteadOfWrapping) {
    wStream s(wStream::Stack, 16);
    Stream_SetOffset(&s, 8);
    // Cut to 32 bits, 2^33 is 0 and would seem to fit already. The shift needs a 64-bit size_t.
    EXPECT_THROW(Stream_EnsureCapacity(&s, size_t(1) << 33), std::bad_alloc);
    // With a 64-bit size_t, position 8 plus this count wraps to 3, and capacity 16 plus it wraps
    // to 11. Either sum would look smaller than the buffer, so the size has to be tested before it
    // is added.
    EXPECT_THROW(Stream_EnsureRemainingCapacity(&s, std::numeric_limits<size_t>::max() - 4), std::bad_alloc);
    EXPECT_EQ(Stream_Capacity(&s), 16u);
}

TEST(RuntimeStreamLifetime, DestroyDeletesHeapStreamsOnlyAndClearsThePointer) {
    wStream local(wStream::Stack, 8);
    wStream* p = &local;
    // The Stack or Heap tag given at construction decides whether the object is deleted; the
    // pointer is cleared in both cases. A wrong tag would delete a local object or leak a heap
    // one.
    wStream::Destroy(p);
    EXPECT_EQ(p, nullptr);
    Stream_Put_U8(&local, 1);  // still usable

    wStream* heap = new wStream(wStream::Heap, 40000);  // leak checker sees a missed delete
    wStream::Destroy(heap);
    EXPECT_EQ(heap, nullptr);

    wStream* none = nullptr;
    wStream::Destroy(none);
    EXPECT_EQ(none, nullptr);

    uint8_t bytes[2] = {};
    wStream* wrapped = new wStream(bytes, 2, wStream::Heap);
    // The member form cannot clear the caller's variable, so the pointer dangles after this call
    // and must not be used again.
    wrapped->Destroy();  // frees the object, never the caller's bytes
}

// ---------------------------------------------------------------- integer accessors

TEST(RuntimeStreamIntegers, EveryWidthAndOrderRoundTripsAtAnyAlignment) {
    wStream s(wStream::Stack, 64);
    Stream_Put_U8(&s, 0xA5);  // everything after this is misaligned
    Stream_Put_U16(&s, 0x1234);
    Stream_Put_U32(&s, 0x89ABCDEF);
    Stream_Put_U64(&s, 0x0102030405060708ull);
    Stream_Put_I8(&s, -2);
    Stream_Put_I16(&s, -3);
    Stream_Put_I32(&s, -4);
    Stream_Put_I64(&s, -5);
    Stream_Put_U16BE(&s, 0x1234);
    Stream_Put_U32BE(&s, 0x89ABCDEF);
    Stream_Put_Bytes(&s, "xyz", 3);
    EXPECT_EQ(written(&s), hexBytes("a5"
                                    "3412"
                                    "efcdab89"
                                    "0807060504030201"
                                    "fe"
                                    "fdff"
                                    "fcffffff"
                                    "fbffffffffffffff"
                                    "1234"
                                    "89abcdef"
                                    "78797a"));
    // Sealing takes the length from the current position, so it has to come before the rewind.
    // Without it the length would stay 64 and 25 bytes would still be left after the last read: 64
    // - 39.
    Stream_Seal(&s);
    EXPECT_EQ(Stream_Length(&s), 39u);

    Stream_SetOffset(&s, 0);
    EXPECT_EQ(Stream_Get_U8(&s), 0xA5);
    EXPECT_EQ(Stream_Get_U16(&s), 0x1234);
    EXPECT_EQ(Stream_Get_U32(&s), 0x89ABCDEFu);
    EXPECT_EQ(Stream_Get_U64(&s), 0x0102030405060708ull);
    EXPECT_EQ(Stream_Get_I8(&s), -2);
    EXPECT_EQ(Stream_Get_I16(&s), -3);
    EXPECT_EQ(Stream_Get_I32(&s), -4);
    EXPECT_EQ(Stream_Get_I64(&s), -5);
    EXPECT_EQ(Stream_Get_U16BE(&s), 0x1234);
    EXPECT_EQ(Stream_Get_U32BE(&s), 0x89ABCDEFu);
    char tail[3];
    Stream_Get_Bytes(&s, tail, 3);
    EXPECT_EQ(QByteArray(tail, 3), "xyz");
    EXPECT_EQ(Stream_Left(&s), 0u);
}

TEST(RuntimeStreamPosition, LeftAndRoomNeverWrap) {
    wStream s(wStream::Stack, 10);
    Stream_SetOffset(&s, 6);
    EXPECT_EQ(Stream_Left(&s), 4u);
    EXPECT_EQ(Stream_Room(&s), 4u);
    // What is left is counted up to the smaller of length and capacity, and room up to the
    // capacity alone. Here 4 - 6 would wrap to a huge unsigned number and let a reader run on, so
    // it must give 0.
    Stream_SetLength(&s, 4);  // length behind the position
    EXPECT_EQ(Stream_Left(&s), 0u);
    Stream_SetLength(&s, 1000);  // length beyond the buffer
    EXPECT_EQ(Stream_Left(&s), 4u);
    Stream_Skip(&s, 10);  // position beyond the capacity
    EXPECT_EQ(Stream_Left(&s), 0u);
    EXPECT_EQ(Stream_Room(&s), 0u);
}

// ---------------------------------------------------------------- text and byte fields

TEST(RuntimeStreamText, WritersProduceTheExpectedBytes) {
    struct Case {
        const char* name;
        std::function<void(wStream*)> write;
        // Must be lower case, because it is compared as text with the output of toHex.
        const char* hex;
    };
    // Field sizes count bytes, not characters. "AB" is 4 bytes of UTF-16 little-endian, or 6 with
    // its terminator, so a field of 10 gets 4 more zeros and a field of 3 ends after the low byte
    // of B. Zero and negative sizes are no sizes at all but select the text with or without
    // terminator.
    const std::vector<Case> cases = {
        {"field of 10 pads", [](wStream* s) { Stream_Write_QString(s, "AB", 10); }, "41004200000000000000"},
        {"field of 3 cuts inside a unit", [](wStream* s) { Stream_Write_QString(s, "AB", 3); }, "410042"},
        {"negative field is the bare text", [](wStream* s) { Stream_Write_QString(s, "AB", -1); }, "41004200"},
        {"field of 0 is the text with terminator", [](wStream* s) { Stream_Write_QString(s, "AB", 0); }, "410042000000"},
        {"exact field has no padding", [](wStream* s) { Stream_Write_QString(s, "AB", 6); }, "410042000000"},
        {"terminated text", [](wStream* s) { Stream_Write_QString(s, QString::fromUtf8("\xc3\xa9")); }, "e9000000"},
        {"len16 with terminator", [](wStream* s) { Stream_Write_QString_With_Len16(s, "A", true); }, "040041000000"},
        {"len16 without terminator", [](wStream* s) { Stream_Write_QString_With_Len16(s, "A", false); }, "02004100"},
        {"len32 of empty with terminator", [](wStream* s) { Stream_Write_QString_With_Len32(s, "", true); }, "020000000000"},
        {"length only", [](wStream* s) { Stream_Write_Len16_Of_QString(s, "abc", true); Stream_Write_Len32_Of_QString(s, "abc", false); }, "080006000000"},
        {"dos name pads", [](wStream* s) { Stream_Write_Dos_Name(s, "PRN"); }, "50524e0000000000"},
        {"dos name cuts", [](wStream* s) { Stream_Write_Dos_Name(s, QString("ABCDEFGHI")); }, "4142434445464748"},
        {"bytes", [](wStream* s) { Stream_Write_ByteArray(s, hexBytes("0102")); }, "0102"},
        {"bytes with len16", [](wStream* s) { Stream_Write_QByteArray_16(s, hexBytes("0102")); }, "02000102"},
        {"byte field cuts", [](wStream* s) { Stream_Write_QByteArray(s, hexBytes("010203"), 2); }, "0102"},
        {"byte field pads", [](wStream* s) { Stream_Write_ByteArray(s, hexBytes("01"), 3); }, "010000"},
        {"byte field of 0 is the whole array", [](wStream* s) { Stream_Write_QByteArray(s, hexBytes("0102"), 0); }, "0102"},
        {"len16 field prefix is n", [](wStream* s) { Stream_Write_ByteArray_16(s, hexBytes("0102"), 4); }, "040001020000"},
    };
    for (const Case& c : cases) {
        wStream s(wStream::Stack, 64);
        // Padding that a writer skipped would show as ee instead of passing for a zero that was
        // there before. Writing to the inline array works because 64 bytes fit in it.
        std::memset(s.inlineBuffer, 0xEE, 64);
        c.write(&s);
        EXPECT_EQ(written(&s).toHex(), QByteArray(c.hex)) << c.name;
    }
    // Three units of 2 bytes plus a 2-byte terminator give 8.
    EXPECT_EQ(QString_Bytes("abc", true), 8u);
    EXPECT_EQ(QString_Bytes("", false), 0u);
}

TEST(RuntimeStreamText, ReadStringDecodesUnitsAndAdvancesByTheByteCount) {
    struct Case {
        const char* hex;
        uint32_t n;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"410042004300ff", 7, "ABC"},                                     // odd count: 3 units, 7 bytes
        {"410000000000", 6, QString("A") + QChar(0)},  // only one terminator dropped
        {"fffe41004200", 6, "AB"},                                        // little-endian mark dropped
        {"feff00410042", 6, "AB"},                                        // big-endian mark sets the order
        {"e9000000", 4, QString::fromUtf8("\xc3\xa9")},
        {"41", 0, ""},
    };
    for (const Case& c : cases) {
        Fixture f(hexBytes(c.hex));
        EXPECT_EQ(Stream_Read_QString(&f.s, c.n), c.expected) << c.hex;
        // The position follows the byte count and not the decoded text: six bytes with a byte
        // order mark give two characters, and seven bytes give three, yet all of them are
        // consumed.
        EXPECT_EQ(Stream_Offset(&f.s), c.n) << c.hex;
    }
}

TEST(RuntimeStreamText, LengthPrefixedReadersAndFilenames) {
    // Four records back to back, each a little-endian length in bytes followed by its data. Each
    // reader must stop exactly at the end of its record, or the next one takes its length from the
    // wrong place.
    Fixture f(hexBytes("0400" "41000000" "06000000" "610062006300" "030000000a0b0c" "0600" "61005c006200"));
    EXPECT_EQ(Stream_Read_QString_16(&f.s), "A");
    EXPECT_EQ(Stream_Read_Filename_32(&f.s), "abc");
    EXPECT_EQ(Stream_Read_ByteArray_32(&f.s), hexBytes("0a0b0c"));
    // The length is read while the argument is evaluated, so the position is already past the
    // prefix when the name is read. The backslash in the data comes back as a slash.
    EXPECT_EQ(Stream_Read_Filename(&f.s, Stream_Get_U16(&f.s)), "a/b");
    EXPECT_EQ(Stream_Left(&f.s), 0u);
    EXPECT_TRUE(Stream_Read_QByteArray(&f.s, 0).isEmpty());
}

TEST(RuntimeStreamText, AnnouncedLengthsBeyondTheDataTakeNothing) {
    // Lengths the stream announces for more bytes than follow: nothing is
    // read past the end, the position stays after the length, and the read
    // error is set.
    struct Case {
        const char* hex;
        int reader;  // 0: bytes 16, 1: bytes 32, 2: text 16, 3: text 32, 4: file name 32
        // Either 2 or 4, the size of the prefix, or 0 when the prefix itself is incomplete and
        // nothing can be consumed. The huge lengths guard the comparison: in 32 bits 4 +
        // 0xffffffff wraps to 3, and 0x80000000 is negative as a signed int.
        size_t offsetAfter;
    } cases[] = {
        {"6400" "010203", 0, 2}, {"ffffffff" "0102", 1, 4}, {"0800" "4100", 2, 2},
        {"00000080" "41004200", 3, 4}, {"10000000" "61", 4, 4}, {"05", 0, 0}, {"050000", 1, 0},
    };
    for (const Case& c : cases) {
        Fixture f(hexBytes(c.hex));
        bool empty = false;
        switch (c.reader) {
        case 0: empty = Stream_Read_QByteArray_16(&f.s).isEmpty(); break;
        case 1: empty = Stream_Read_QByteArray_32(&f.s).isEmpty(); break;
        case 2: empty = Stream_Read_QString_16(&f.s).isEmpty(); break;
        case 3: empty = Stream_Read_QString_32(&f.s).isEmpty(); break;
        default: empty = Stream_Read_Filename_32(&f.s).isEmpty(); break;
        }
        EXPECT_TRUE(empty) << c.hex;
        EXPECT_EQ(Stream_Offset(&f.s), c.offsetAfter) << c.hex;
        EXPECT_TRUE(Stream_ReadFailed(&f.s)) << c.hex;
    }
}

TEST(RuntimeStreamText, CheckedStringReadRefusesShortData) {
    // Carried through both failures to show that this form leaves its output alone, unlike the
    // checked integer reads, which zero theirs.
    QString out = "untouched";
    {
        Fixture f(hexBytes("04"));
        EXPECT_FALSE(Stream_Read_QString_16(&f.s, out));
        EXPECT_EQ(Stream_Offset(&f.s), 0u);
    }
    {
        Fixture f(hexBytes("0a00" "410042004300"));  // says 10, holds 6
        EXPECT_FALSE(Stream_Read_QString_16(&f.s, &out));
        EXPECT_EQ(Stream_Offset(&f.s), 2u);
    }
    EXPECT_EQ(out, "untouched");
    Fixture f(hexBytes("0400" "41004200"));
    EXPECT_TRUE(Stream_Read_QString_16(&f.s, &out));
    EXPECT_EQ(out, "AB");
}

TEST(RuntimeStreamText, SystemTimeBlockLayout) {
    // The day of the week stands between month and day, so this is 10 March 2024 at 02:00 with day
    // of week 0.
    const SYSTEMTIME t = {2024, 3, 0, 10, 2, 0, 0, 0};
    wStream s(wStream::Stack, 200);
    Stream_Write_System_Time(&s, "UTC", t, -60);
    const QByteArray b = written(&s);
    // 64 bytes of name, eight 16-bit time fields and a 32-bit bias: 64 + 16 + 4.
    ASSERT_EQ(b.size(), 84);
    EXPECT_EQ(b.left(8).toHex(), "5500540043000000");
    EXPECT_EQ(b.mid(8, 56), QByteArray(56, '\0'));
    EXPECT_EQ(b.mid(64).toHex(), "e80703000000" "0a00" "0200" "0000" "0000" "0000" "c4ffffff");

    wStream longName(wStream::Stack, 200);
    Stream_Write_System_Time(&longName, QString(40, QChar('x')), t, 0);
    EXPECT_EQ(Stream_Offset(&longName), 84u);
    // 40 characters need 80 bytes, so only 32 units fit. Byte 62 is the low half of the last one;
    // a reserved terminator would have put a zero there.
    EXPECT_EQ(Stream_Buffer(&longName)[62], 'x');  // cut to 64 bytes, no terminator
}

// ---------------------------------------------------------------- checked layer

TEST(RuntimeStreamChecked, RequiredLengthLogsOnceWithTagNeededAndAvailable) {
    Fixture f(hexBytes("010203"));
    MessageCapture capture;
    EXPECT_TRUE(Stream_CheckAndLogRequiredLength("TPKT", &f.s, 3));
    EXPECT_TRUE(Stream_CheckAndLogRequiredLength("TPKT", &f.s, 0));
    EXPECT_TRUE(capture.warnings.isEmpty());

    EXPECT_FALSE(Stream_CheckAndLogRequiredLength("TPKT", &f.s, 4));
    ASSERT_EQ(capture.warnings.size(), 1);
    EXPECT_TRUE(capture.warnings[0].contains("TPKT"));
    EXPECT_TRUE(capture.warnings[0].contains("4 bytes needed"));
    // Still 3 after the checks that passed, so a check consumes nothing and the read has to follow
    // it.
    EXPECT_TRUE(capture.warnings[0].contains("3 available"));
}

TEST(RuntimeStreamChecked, RequiredLengthOfSizeCannotBeFooledByOverflow) {
    Fixture f(QByteArray(16, '\0'));
    MessageCapture capture;
    EXPECT_TRUE(Stream_CheckAndLogRequiredLengthOfSize("glyph", &f.s, 4, 4));
    EXPECT_FALSE(Stream_CheckAndLogRequiredLengthOfSize("glyph", &f.s, 5, 4));
    // 2^63 * 2 wraps to 0 in size_t: it must still be refused.
    EXPECT_FALSE(Stream_CheckAndLogRequiredLengthOfSize("glyph", &f.s, size_t(1) << 63, 2));
    // This product wraps to 2^64 - 16, still far too large, while the one before wraps to 0 and
    // would pass a plain comparison.
    EXPECT_FALSE(Stream_CheckAndLogRequiredLengthOfSize("glyph", &f.s, std::numeric_limits<size_t>::max(), 16));
    EXPECT_EQ(capture.warnings.size(), 3);
    // Passing checks log nothing, so index 1 is the second refusal, 2^63 times 2.
    EXPECT_TRUE(capture.warnings[1].contains("overflows"));
}

TEST(RuntimeStreamChecked, EachReadSucceedsAtTheBoundaryAndFailsOneByteShort) {
    struct Case {
        const char* name;
        size_t width;
        std::function<bool(wStream*, uint64_t&)> read;
    };
    // Each entry starts its variable at a non-zero value, so a failed read that leaves it alone is
    // noticed. Signed values go through the unsigned type of the same width to avoid sign
    // extension into the 64-bit result. The skip has no output and reports 0 itself to meet the
    // common check.
    const std::vector<Case> cases = {
        {"U8", 1, [](wStream* s, uint64_t& o) { uint8_t v = 0xAA; bool r = Stream_Read_U8(s, v); o = v; return r; }},
        {"U16", 2, [](wStream* s, uint64_t& o) { uint16_t v = 0xAA; bool r = Stream_Read_U16(s, v); o = v; return r; }},
        {"U32", 4, [](wStream* s, uint64_t& o) { uint32_t v = 0xAA; bool r = Stream_Read_U32(s, v); o = v; return r; }},
        {"U64", 8, [](wStream* s, uint64_t& o) { uint64_t v = 0xAA; bool r = Stream_Read_U64(s, v); o = v; return r; }},
        {"I16", 2, [](wStream* s, uint64_t& o) { int16_t v = 0x55; bool r = Stream_Read_I16(s, v); o = static_cast<uint16_t>(v); return r; }},
        {"I32", 4, [](wStream* s, uint64_t& o) { int32_t v = 0x55; bool r = Stream_Read_I32(s, v); o = static_cast<uint32_t>(v); return r; }},
        {"U16_BE", 2, [](wStream* s, uint64_t& o) { uint16_t v = 0xAA; bool r = Stream_Read_U16_BE(s, v); o = v; return r; }},
        {"U32_BE", 4, [](wStream* s, uint64_t& o) { uint32_t v = 0xAA; bool r = Stream_Read_U32_BE(s, v); o = v; return r; }},
        {"bytes", 5, [](wStream* s, uint64_t& o) { uint8_t v[5]; std::memset(v, 0xAA, 5); bool r = Stream_Read(s, v, 5); o = v[0] | v[4]; return r; }},
        {"skip", 3, [](wStream* s, uint64_t& o) { o = 0; return Stream_SafeSkip(s, 3); }},
    };
    for (const Case& c : cases) {
        {
            // One byte more than the width, then skipped, leaves exactly the width. Starting at 1
            // shows that the check counts from the position and not from the start of the buffer.
            Fixture exact(QByteArray(static_cast<int>(c.width) + 1, '\x7f'));
            Stream_Skip(&exact.s, 1);
            uint64_t out = 0;
            EXPECT_TRUE(c.read(&exact.s, out)) << c.name;
            EXPECT_EQ(Stream_Left(&exact.s), 0u) << c.name;
            EXPECT_FALSE(Stream_ReadFailed(&exact.s)) << c.name;
        }
        {
            Fixture shortData(QByteArray(static_cast<int>(c.width), '\x7f'));
            Stream_Skip(&shortData.s, 1);
            uint64_t out = 1;
            EXPECT_FALSE(c.read(&shortData.s, out)) << c.name;
            EXPECT_EQ(out, 0u) << c.name << ": output is zeroed";
            EXPECT_EQ(Stream_Offset(&shortData.s), 1u) << c.name << ": position does not move";
            EXPECT_TRUE(Stream_ReadFailed(&shortData.s)) << c.name;
        }
    }
}

TEST(RuntimeStreamChecked, FirstFailureIsStickyUntilCleared) {
    // A header of u16 type, u32 length, u8 flags, but only 4 bytes arrived.
    Fixture f(hexBytes("01000200"));
    uint16_t type = 0;
    uint32_t length = 7;
    uint8_t flags = 7;
    Stream_Read_U16(&f.s, type);
    Stream_Read_U32(&f.s, length);  // short: fails
    Stream_Read_U8(&f.s, flags);    // would fit, but the stream has failed
    EXPECT_TRUE(Stream_ReadFailed(&f.s));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(Stream_Offset(&f.s), 2u);

    Stream_ClearReadError(&f.s);
    EXPECT_TRUE(Stream_Read_U8(&f.s, flags));
    EXPECT_EQ(flags, 2);
    // The unchecked accessors do not consult the flag.
    Stream_Read_U32(&f.s, length);
    EXPECT_EQ(Stream_Get_U8(&f.s), 0);
}

TEST(RuntimeStreamChecked, SubViewConfinesANestedParserWithoutACopy) {
    // [u8 inner length = 3][inner: 3 bytes][neighbour: AA BB]
    Fixture f(hexBytes("03" "010203" "aabb"));
    uint8_t innerLength = 0;
    ASSERT_TRUE(Stream_Read_U8(&f.s, innerLength));
    // Taking the view moves the outer stream past all three inner bytes at once, so it goes on at
    // aa however much the nested parser reads. The view only borrows the bytes and must not
    // outlive them.
    wStreamView inner = Stream_SubView(&f.s, innerLength);
    EXPECT_EQ(Stream_Length(&inner), 3u);
    EXPECT_EQ(Stream_Buffer(&inner), Stream_Buffer(&f.s) + 1);  // the outer bytes, not a copy
    static_assert(sizeof(wStreamView) < 64, "a view is a few words");

    // Nested again: a view of a view stays inside both.
    wStreamView innermost = Stream_SubView(&inner, 2);
    uint16_t pair = 0;
    EXPECT_TRUE(Stream_Read_U16_BE(&innermost, pair));
    EXPECT_EQ(pair, 0x0102);
    // Reuses the length variable as scratch; the failed read zeroes it, so it no longer holds 3.
    EXPECT_FALSE(Stream_Read_U8(&innermost, innerLength));
    uint32_t tooMuch = 1;
    EXPECT_FALSE(Stream_Read_U32(&inner, tooMuch));  // would reach the neighbour
    EXPECT_EQ(tooMuch, 0u);
    // Errors in a view stay in the view. A caller that needs to know whether the nested data was
    // complete must ask the view itself.
    EXPECT_FALSE(Stream_ReadFailed(&f.s));
    uint16_t neighbour = 0;
    EXPECT_TRUE(Stream_Read_U16_BE(&f.s, neighbour));
    EXPECT_EQ(neighbour, 0xAABB);

    Fixture g(hexBytes("0102"));
    // A view that does not fit comes back empty and already failed, so a nested parser that never
    // checks for it fails at its first read instead of touching foreign bytes.
    wStreamView failed = Stream_SubView(&g.s, 3);
    EXPECT_TRUE(Stream_ReadFailed(&g.s));
    EXPECT_EQ(Stream_Offset(&g.s), 0u);
    EXPECT_EQ(Stream_Length(&failed), 0u);
    EXPECT_EQ(Stream_Left(&failed), 0u);
    EXPECT_TRUE(Stream_ReadFailed(&failed));
    uint8_t b = 9;
    EXPECT_FALSE(Stream_Read_U8(&failed, b));
    wStreamView afterFailure = Stream_SubView(&g.s, 1);  // sticky: even a fitting one fails
    EXPECT_TRUE(Stream_ReadFailed(&afterFailure));
}

TEST(RuntimeStreamChecked, CheckedReadsRespectLengthNotCapacity) {
    wStream s(wStream::Stack, 16);
    Stream_Put_U16(&s, 0x0102);
    Stream_Seal(&s);  // 2 valid bytes in a 16-byte buffer
    Stream_SetOffset(&s, 0);
    uint32_t v = 1;
    // The buffer has 16 bytes, but only 2 were written; a check against the capacity would hand
    // out bytes that were never part of the message.
    EXPECT_FALSE(Stream_Read_U32(&s, v));
    EXPECT_FALSE(Stream_CheckAndLogRequiredLength("sealed", &s, 3));
}
