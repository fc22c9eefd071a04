// The BER and PER readers on arbitrary bytes. The first bytes choose a
// sequence of readers (up to 16, ended by 0xFF); the rest is the stream they
// run on, one after the other, whatever the previous one answered.
#include "rdp/crypto/ber.h"
#include "rdp/crypto/per.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const BYTE kT124[6] = {0, 0, 20, 124, 0, 1};
const BYTE kKey[4] = {'D', 'u', 'c', 'a'};

void run(BYTE op, wStream* s) {
    int length = 0;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    BYTE b = 0;
    BOOL flag = 0;
    switch (op % 26) {
    case 0: ber_read_length(s, &length); break;
    case 1: ber_read_universal_tag(s, BER_TAG_INTEGER, false); break;
    case 2: ber_read_application_tag(s, 101, &length); break;
    case 3: ber_read_application_tag(s, 10, &length); break;
    case 4: ber_read_contextual_tag(s, 0, &length, true); break;
    case 5: ber_read_sequence_tag(s, &length); break;
    case 6: ber_read_enumerated(s, &b, 16); break;
    case 7: ber_read_bit_string(s, &length, &b); break;
    case 8: ber_read_octet_string_tag(s, &length); break;
    case 9: ber_read_BOOL(s, &flag); break;
    case 10: ber_read_integer(s, &u32); break;
    case 11: ber_read_integer(s, nullptr); break;
    case 12: ber_read_integer_length(s, &length); break;
    case 13: per_read_length(s, &u16); break;
    case 14: per_read_choice(s, &b); break;
    case 15: per_read_selection(s, &b); break;
    case 16: per_read_number_of_sets(s, &b); break;
    case 17: per_read_enumerated(s, &b, 3); break;
    case 18: per_read_padding(s, op % 7); break;
    case 19: per_read_integer(s, &u32); break;
    case 20: per_read_integer16(s, &u16, 1001); break;
    case 21: per_read_object_identifier(s, kT124); break;
    case 22: per_read_octet_string(s, kKey, 4, 4); break;
    case 23: per_read_numeric_string(s, 1); break;
    case 24:
        // A caller that trusts a declared length only after checking it.
        if (ber_read_octet_string_tag(s, &length) && length >= 0 && Stream_Left(s) >= static_cast<size_t>(length))
            Stream_Skip(s, static_cast<size_t>(length));
        break;
    default:
        if (per_read_length(s, &u16) && Stream_Left(s) >= u16)
            Stream_Skip(s, u16);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    size_t ops = 0;
    while (ops < size && ops < 16 && data[ops] != 0xFF)
        ++ops;
    const size_t start = ops < size ? ops + 1 : size;
    // A copy of exactly the stream's bytes, so an over-read leaves the block.
    const size_t n = size - start;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(bytes.get(), data + start, n);
    auto s = std::make_unique<wStream>(bytes.get(), static_cast<uint32_t>(n));
    for (size_t i = 0; i < ops; ++i) {
        run(data[i], s.get());
        if (Stream_Offset(s.get()) > n)
            std::abort();
    }
    return 0;
}
