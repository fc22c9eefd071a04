/*
 * Checks the two ways a password is written into a connection setup, and the secrets both rest on.
 * The XTEA part goes from the bare block cipher to its hex form and the wide and narrow string
 * forms, then passes such hex through RdpSetup::loadData as an "x password" line. The
 * stored-password part encodes with PasswordEncrypt, adds a hex layer and reads the value back
 * with getPassword while the tests change the host's device, mode or configuration in between. Key
 * texts, IV, marker and XTEA key come from setupSecrets(), so a test that needs its own values
 * calls useConfiguration before it encodes or decodes.
 */
#include "SettingsTestSupport.h"

#include "settings/PasswordCipher.h"
#include "settings/RdpSetup.h"
#include "settings/SetupSecrets.h"
#include "settings/Xtea.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// XTEA with 64 rounds; words as the published vectors give them (each
// 8-byte block read big-endian there, so the words are the vector's digits).
struct XteaVector {
    XteaKey key;
    uint32_t plain[2];
    uint32_t cipher[2];
};

// Entry 4 is taken by index in the hex-form test and in the configured-key test, so a row inserted
// before it would hand both of them another key.
const XteaVector kXteaVectors[] = {
    {{0, 0, 0, 0}, {0x00000000, 0x00000000}, {0xdee9d4d8, 0xf7131ed9}},
    {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0x065c1b89, 0x75c6a816}},
    {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0x00000000, 0x00000000}, {0x1ff9a026, 0x1ac64264}},
    {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0x01020304, 0x05060708}, {0x8c67155b, 0x2ef91ead}},
    {{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f}, {0x41424344, 0x45464748}, {0x497df3d0, 0x72612cb5}},
};

// The returned string owns its units and ends in a zero unit; encryptstringW gets no length and
// depends on that terminator.
std::u16string wide(const QString& s)
{
    return s.toStdU16String();
}

// The capacity counts char16_t units, not bytes. A failure comes back as "<failed>", which holds
// characters that are no hex digits and so cannot be mistaken for a ciphertext.
QString encryptW(const QString& text, size_t capacity = 512)
{
    // The filler is non-zero so that the terminator fromUtf16 stops at must have been written by
    // encryptstringW; a zeroed buffer would hide a missing one.
    std::vector<char16_t> out(capacity, u'\xFFFF');
    // The temporary from wide() lives until the end of this full expression, so its pointer holds
    // for the call. Keeping c_str() in a variable first would leave it dangling.
    if (encryptstringW(wide(text).c_str(), out.data(), capacity) != 0)
        return QStringLiteral("<failed>");
    return QString::fromUtf16(out.data());
}

// The stored setup value of a password: hex of the Base64 ciphertext.
QString storedValue(const QString& password, bool currentDevice = true)
{
    // With currentDevice false the value is encoded for the older device id, which getPassword
    // reaches only on its second attempt.
    return QString::fromLatin1(PasswordEncrypt(password, true, currentDevice).toHex());
}

} // namespace

// Adds nothing to SettingsTest; the type of its own only gives these tests a separate suite name.
class XteaTest : public SettingsTest {};

TEST_F(XteaTest, BlockCipherMatchesPublishedVectors)
{
    for (const XteaVector& v : kXteaVectors) {
        // The first ciphertext word, in hex as in the table, tells which vector a failure belongs
        // to.
        SCOPED_TRACE(testing::Message() << std::hex << v.cipher[0]);
        // The cipher works in place, so each vector's plaintext is copied out of the constant
        // table first.
        uint32_t block[2] = {v.plain[0], v.plain[1]};
        xteaEncipher(block, v.key);
        EXPECT_EQ(block[0], v.cipher[0]);
        EXPECT_EQ(block[1], v.cipher[1]);
        // Deciphering starts from the block just enciphered, so a wrong encipher result makes the
        // checks below fail as well.
        xteaDecipher(block, v.key);
        EXPECT_EQ(block[0], v.plain[0]);
        EXPECT_EQ(block[1], v.plain[1]);
    }
}

TEST_F(XteaTest, HexFormReadsLittleEndianWordsAndWritesUpperCase)
{
    // Bytes whose little-endian words are the last vector's plaintext.
    const uint8_t plain[8] = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
    // One block gives 16 digits, and the terminator takes the 17th place.
    char hex[17];
    ASSERT_EQ(xteaEncryptToHex(plain, 8, hex, sizeof hex, kXteaVectors[4].key), 0);
    // The cipher words 497df3d0 and 72612cb5 leave low byte first: D0 F3 7D 49, then B5 2C 61 72.
    EXPECT_STREQ(hex, "D0F37D49B52C6172");

    uint8_t back[8] = {};
    // Reading takes lower-case digits although writing produces upper case.
    ASSERT_EQ(xteaDecryptFromHex("d0f37d49b52c6172", back, sizeof back, kXteaVectors[4].key), 0);
    EXPECT_EQ(std::memcmp(back, plain, 8), 0);
}

// The digits do not tell how long the input was: "abc" and "abc" with five zero bytes give the
// same text. A caller that needs the length has to carry it along, as the string forms do with
// their terminator.
TEST_F(XteaTest, ShortLastBlockIsZeroFilled)
{
    const uint8_t three[3] = {'a', 'b', 'c'};
    const uint8_t padded[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
    char a[17], b[17];
    // Without a key argument the hex form uses the XTEA key of setupSecrets(); both calls run
    // under the same configuration, so the texts can be compared.
    ASSERT_EQ(xteaEncryptToHex(three, 3, a, sizeof a), 0);
    ASSERT_EQ(xteaEncryptToHex(padded, 8, b, sizeof b), 0);
    EXPECT_STREQ(a, b);
}

TEST_F(XteaTest, ArgumentAndCapacityLimits)
{
    // Nine bytes spill into a second block: 16 bytes after filling, 32 digits, 33 characters with
    // the terminator.
    const uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    char out[64];
    uint8_t bytes[64];
    EXPECT_EQ(xteaEncryptToHex(nullptr, 9, out, sizeof out), -1);
    EXPECT_EQ(xteaEncryptToHex(data, 0, out, sizeof out), -1);
    EXPECT_EQ(xteaEncryptToHex(data, 9, nullptr, sizeof out), -1);
    EXPECT_EQ(xteaEncryptToHex(data, 9, out, 0), -1);
    EXPECT_EQ(xteaEncryptToHex(data, 9, out, 32), -1); // two blocks need 33
    EXPECT_EQ(xteaEncryptToHex(data, 9, out, 33), 0);
    EXPECT_EQ(std::strlen(out), 32u);

    const std::string good(out);
    EXPECT_EQ(xteaDecryptFromHex(nullptr, bytes, sizeof bytes), -1);
    EXPECT_EQ(xteaDecryptFromHex(good.c_str(), nullptr, sizeof bytes), -1);
    EXPECT_EQ(xteaDecryptFromHex(good.c_str(), bytes, 0), -1);
    // The room needed is that of the whole blocks, not of the nine bytes first encrypted, so 15 is
    // one short.
    EXPECT_EQ(xteaDecryptFromHex(good.c_str(), bytes, 15), -1);               // needs 16 bytes
    // 30 digits are 15 bytes, one byte short of two blocks.
    EXPECT_EQ(xteaDecryptFromHex(good.substr(0, 30).c_str(), bytes, 64), -1); // not whole blocks
    std::string bad = good;
    // Digits 0 to 15 are the first block and 16 to 31 the second, so index 20 breaks only the
    // second.
    bad[20] = 'g';
    // The fill makes it visible what the call wrote: the first eight bytes must turn into the data
    // even though the call fails.
    std::memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(xteaDecryptFromHex(bad.c_str(), bytes, 64), -1);
    EXPECT_EQ(std::memcmp(bytes, data, 8), 0) << "blocks before the bad digit stay written";

    std::memset(bytes, 0xAA, sizeof bytes);
    // No digits are zero whole blocks and count as success, whereas encrypting zero bytes is
    // refused above.
    EXPECT_EQ(xteaDecryptFromHex("", bytes, 8), 0);
    EXPECT_EQ(bytes[0], 0xAA) << "an empty text writes nothing";
}

// The terminator is encrypted along with the text, which is how the length survives the zero
// filling: the decrypted buffer can be read up to its first zero unit.
TEST_F(XteaTest, WideFormRoundTripsAndAcceptsEitherCase)
{
    // The samples cover the terminator alone, a text that leaves part of a block to be filled,
    // units above 0x7F, and 59 characters, the longest text accepted.
    for (const QString& text : {QString(), QStringLiteral("p"), QStringLiteral("Pässwörd:1 ünd €"),
                                QString(59, QLatin1Char('x'))}) {
        SCOPED_TRACE(text.toStdString());
        const QString hex = encryptW(text);
        ASSERT_NE(hex, QStringLiteral("<failed>"));
        EXPECT_EQ(hex.size() % 16, 0);
        EXPECT_EQ(hex, hex.toUpper());
        for (const QString& form : {hex, hex.toLower()}) {
            uint8_t out[512] = {};
            ASSERT_EQ(decryptstringW(reinterpret_cast<const char16_t*>(form.utf16()), out, sizeof out), 0);
            EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(out)), text);
        }
    }
    // One zero unit is two bytes; filled up to eight they make one block of 16 digits.
    EXPECT_EQ(encryptW(QString()).size(), 16) << "the terminator alone is one block";
}

TEST_F(XteaTest, WideFormLimits)
{
    // 59 characters and the terminator are 60 units or 120 bytes, exactly 15 blocks of 16 digits,
    // hence 240.
    EXPECT_EQ(encryptW(QString(59, QLatin1Char('x'))).size(), 240);
    // 61 units are 122 bytes, so 16 blocks and 256 digits. These would fit the 512 units encryptW
    // offers, so the refusal is a limit of encryptstringW itself.
    EXPECT_EQ(encryptW(QString(60, QLatin1Char('x'))), QStringLiteral("<failed>"));

    // 63 blocks (1008 digits, 504 bytes) fit the 512-byte buffer; 1024 digits do not.
    uint8_t out[512];
    const QString ok(1008, QLatin1Char('0'));
    EXPECT_EQ(decryptstringW(reinterpret_cast<const char16_t*>(ok.utf16()), out, sizeof out), 0);
    const QString tooLong(1024, QLatin1Char('0'));
    // The stated capacity of 4096 is larger than the real buffer, which holds only because the
    // call refuses before it writes. It makes the text's length, not the output size, the reason
    // for the failure.
    EXPECT_EQ(decryptstringW(reinterpret_cast<const char16_t*>(tooLong.utf16()), out, 4096), -1);
    // A unit that is not ASCII is no hex digit, even when its low byte is one.
    QString alias(16, QLatin1Char('0'));
    // The low byte of 0x0141 is 0x41, the letter A, so narrowing the unit to a char before the
    // digit check would let it through.
    alias[3] = QChar(0x0141);
    EXPECT_EQ(decryptstringW(reinterpret_cast<const char16_t*>(alias.utf16()), out, sizeof out), -1);
}

// Seven characters and the terminator fill one block exactly, which makes the limits sharp: 17
// characters for the hex text and 8 bytes for the way back.
TEST_F(XteaTest, NarrowFormRoundTripsWithinItsCapacity)
{
    char hex[64];
    EXPECT_EQ(encryptstringA("seven77", hex, 16), -1); // one block needs 17
    ASSERT_EQ(encryptstringA("seven77", hex, 17), 0);
    EXPECT_EQ(std::strlen(hex), 16u);
    uint8_t out[16] = {};
    EXPECT_EQ(decryptstringA(hex, out, 7), -1);
    ASSERT_EQ(decryptstringA(hex, out, 8), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(out), "seven77");
}

// A value that cannot be decoded does not make loadData fail; the line is accepted and the
// password ends up empty.
TEST_F(XteaTest, XPasswordSetupKeyDecodesToThePlainPassword)
{
    struct Case {
        QString value;
        QString password;
    };
    // 251 characters and the terminator are 252 units, 504 bytes, 63 blocks and so 1008 digits.
    // encryptW stops at 59 characters, so this value is built from raw bytes further down.
    const QString longest(251, QChar(0x00E9));
    const Case cases[] = {
        {encryptW(QStringLiteral("Pässwörd:1")), QStringLiteral("Pässwörd:1")},
        {encryptW(QStringLiteral("Pässwörd:1")).toLower(), QStringLiteral("Pässwörd:1")},
        {QStringLiteral("0123456789ABCDE"), QString()},   // not whole blocks
        {QStringLiteral("ZZ23456789ABCDEF"), QString()},  // not hex
        {QString(1024, QLatin1Char('A')), QString()},      // too long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.left(40).toStdString());
        RdpSetup setup;
        // Starting from a non-empty password shows that a bad value clears it rather than leaving
        // the earlier one in place.
        setup.password = QStringLiteral("before");
        ASSERT_TRUE(setup.loadData(("x password:s:" + c.value + "\n").toUtf8(), 5, false));
        EXPECT_EQ(setup.password, c.password);
    }

    // 1008 digits: the longest value, up to 251 characters and the terminator.
    std::vector<uint8_t> plain(504, 0);
    // Only the low byte of each little-endian unit is set, giving U+00E9. Bytes 502 and 503 stay
    // zero and serve as the terminator.
    for (int i = 0; i < 251; ++i) {
        plain[size_t(2 * i)] = 0xE9;
    }
    std::vector<char> hex(1009);
    ASSERT_EQ(xteaEncryptToHex(plain.data(), plain.size(), hex.data(), hex.size()), 0);
    RdpSetup setup;
    // The line has no line end here, so the last line of the data must be taken without one.
    ASSERT_TRUE(setup.loadData(QByteArray("x password:s:") + QByteArray(hex.data()), 5, false));
    EXPECT_EQ(setup.password, longest);
}

TEST_F(XteaTest, XPasswordNeverReadsBeyondTheDecryptedBytes)
{
    // A block without a zero unit: the password is the four units decrypted,
    // not whatever the rest of the buffer holds.
    const uint8_t plain[8] = {'A', 0, 'B', 0, 'C', 0, 'D', 0};
    char hex[17];
    // Eight bytes fill the block, so no zero is added that could end the text; the end has to come
    // from the number of bytes decrypted.
    ASSERT_EQ(xteaEncryptToHex(plain, 8, hex, sizeof hex), 0);
    RdpSetup setup;
    ASSERT_TRUE(setup.loadData(QByteArray("x password:s:") + QByteArray(hex), 5, false));
    EXPECT_EQ(setup.password, QStringLiteral("ABCD"));
}

// A suite of its own for values made by PasswordEncrypt. The tests set the fields of host to play
// the server that encodes and the one that decodes.
class StoredPasswordTest : public SettingsTest {};

TEST_F(StoredPasswordTest, RoundTripsAndDropsThePadding)
{
    // The samples include a text with an inner space, which must survive although outer spaces are
    // dropped, and 256 characters, the longest length that comes back.
    const QString sixty = QString(60, QLatin1Char('q'));
    const QString cases[] = {QStringLiteral("s3cr3t"), sixty, QStringLiteral("pässwörd ü €"),
                             QString(256, QLatin1Char('z')), QStringLiteral("a b")};
    for (const QString& password : cases) {
        SCOPED_TRACE(password.left(20).toStdString());
        const QString value = storedValue(password);
        EXPECT_EQ(getPassword(value), password);
        // Changing case touches only the hex digits. The Base64 text beneath is case-sensitive but
        // unharmed, as 4A and 4a both stand for the letter J.
        EXPECT_EQ(getPassword(value.toLower()), password);
        EXPECT_EQ(getPassword(value.toUpper()), password);
    }
    // Spaces at either end do not survive the round trip, so a password that begins or ends with
    // one comes back shorter.
    EXPECT_EQ(getPassword(storedValue(QStringLiteral("  padded  "))), QStringLiteral("padded"));
    EXPECT_EQ(getPassword(storedValue(QString(257, QLatin1Char('z')))), QString()) << "over 256 characters";
}

TEST_F(StoredPasswordTest, TriesCurrentDeviceGenericAndOlderDevice)
{
    // Made with the older device id: found by the second attempt.
    EXPECT_EQ(getPassword(storedValue(QStringLiteral("old-device"), false)), QStringLiteral("old-device"));

    // Made by a generic configuration: found by the generic retry.
    host->generic = true;
    const QString generic = storedValue(QStringLiteral("generic"));
    host->generic = false;
    // With both ids changed, neither the current nor the older device can match, which leaves only
    // the generic retry to find the value.
    host->device = QStringLiteral("another-device");
    host->oldDevice = QStringLiteral("another-old-device");
    EXPECT_EQ(getPassword(generic), QStringLiteral("generic"));

    // Made for a device this server is not: nothing decodes.
    host->device = QStringLiteral("DEVICE-A");
    const QString foreign = storedValue(QStringLiteral("foreign"));
    // Only the device id differs between encoding and decoding; the user and the key texts stay
    // the same, so the id alone decides that nothing is found.
    host->device = QStringLiteral("DEVICE-B");
    EXPECT_EQ(getPassword(foreign), QString());
}

TEST_F(StoredPasswordTest, KeyIsBuiltFromFixedTextsUserAndDevice)
{
    useConfiguration(QStringLiteral("[Setup Secrets]\nPasswordKeyText1 = AAAAAAA\nPasswordKeyText2 = BBBBBBB\n"));
    // The parts are joined without separators in the order first text, user, second text, device.
    // Changing the order or any part makes values stored earlier undecodable.
    EXPECT_EQ(GenerateKey(true, true, false), QByteArray("AAAAAAAportavo-svcBBBBBBBDEVICE-CURRENT-7781"));
    // The first flag drops the user, and the second turned off takes the older device id in place
    // of the current one.
    EXPECT_EQ(GenerateKey(false, false, false), QByteArray("AAAAAAABBBBBBB00:1A:2B:3C:4D:5E"));
    // The generic flag wins over the other two: both are set, yet neither user nor device enters
    // the key.
    EXPECT_EQ(GenerateKey(true, true, true), QByteArray("AAAAAAABBBBBBB"));
    host->mobile = true;
    // On a mobile host the user is left out even though the first flag asks for it; the device
    // stays.
    EXPECT_EQ(GenerateKey(true, true, false), QByteArray("AAAAAAABBBBBBBDEVICE-CURRENT-7781"));
}

TEST_F(StoredPasswordTest, DamagedOrForeignValuesGiveNoPassword)
{
    const QString good = storedValue(QStringLiteral("s3cr3t"));
    // Flip one bit in the last byte of the ciphertext: it lies in the marker.
    QByteArray cipher = QByteArray::fromBase64(QByteArray::fromHex(good.toLatin1()));
    // In CFB mode a changed byte flips the same bit of its own plaintext byte and disturbs only
    // what follows. As this is the last byte, the password itself still decrypts correctly and
    // only the marker check can reject the value.
    cipher[cipher.size() - 1] = char(cipher[cipher.size() - 1] ^ 0x01);
    const QString flipped = QString::fromLatin1(cipher.toBase64().toHex());

    // Besides the flipped marker, the values fail at different layers: empty, no hex, Base64
    // without its hex layer, cut short, and hex whose content is no Base64.
    const QString cases[] = {flipped, QString(), QStringLiteral("not hex at all"),
                             QStringLiteral("3q2+7w=="), good.left(20),
                             QString::fromLatin1(QByteArray("@@@@").toHex())};
    for (const QString& value : cases) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(getPassword(value), QString());
    }
}

TEST_F(StoredPasswordTest, BlowfishUsesTheConfiguredIv)
{
    // OpenSSL's Blowfish CFB64 known answer.
    useConfiguration(QStringLiteral("[Setup Secrets]\nPasswordIV = FEDCBA9876543210\n"));
    const QByteArray key = QByteArray::fromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    // The text has 28 characters, and the known answer includes its terminating zero. The explicit
    // 29 keeps that byte, which QByteArray would otherwise leave out.
    const QByteArray plain("7654321 Now is the time for ", 29);
    const QByteArray expected =
        QByteArray::fromHex("e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200519d57a6c3");
    // The result comes as Base64 and is decoded before comparing. It is as long as the input, 29
    // bytes, because CFB does not pad to whole blocks.
    EXPECT_EQ(QByteArray::fromBase64(Blowfish::encrypted(plain, key)), expected);
    EXPECT_EQ(Blowfish::decrypted(expected.toBase64(), key), plain);

    EXPECT_EQ(Blowfish().encrypt(plain), QByteArray()) << "no key, no schedule";
    EXPECT_EQ(Blowfish(QByteArray()).decrypt(expected.toBase64()), QByteArray());
}

TEST_F(StoredPasswordTest, SetupKeysDecodeStoredValues)
{
    const QString value = storedValue(QStringLiteral("user-pw"));
    RdpSetup setup;
    // One stored value serves both lines, since neither setup key enters the encryption key.
    ASSERT_TRUE(setup.loadData(("ferrow password:s:" + value + "\ngwpassword:s:" + value + "\n").toUtf8(), 5, false));
    EXPECT_EQ(setup.password, QStringLiteral("user-pw"));
    EXPECT_EQ(setup.gwPassword, QStringLiteral("user-pw"));

    // The customer setup variant brings its own credentials.
    host->customer = true;
    // A fresh RdpSetup, so the empty password below cannot be a leftover of the first load. The
    // load itself still succeeds.
    RdpSetup customer;
    ASSERT_TRUE(customer.loadData(("ferrow password:s:" + value + "\n").toUtf8(), 5, false));
    EXPECT_EQ(customer.password, QString());
}

// Covers where the secrets come from: built-in defaults, replaced key by key from the [Setup
// Secrets] section.
class SetupSecretsTest : public SettingsTest {};

TEST_F(SetupSecretsTest, DefaultsLiveInOnePlaceAndConfigurationOverridesEach)
{
    const SetupSecrets defaults = SetupSecrets::defaults();
    EXPECT_EQ(defaults.passwordKeyText1.size(), 7);
    EXPECT_EQ(defaults.passwordKeyText2.size(), 7);
    EXPECT_EQ(defaults.passwordMarker.size(), 12);
    EXPECT_EQ(defaults.passwordIv, QByteArray::fromHex("c44808e010a4bea6"));
    EXPECT_EQ(defaults.xteaKey, (XteaKey{0x5a1c3e77, 0x9b04d2e1, 0x3f8c6a10, 0xc7e2549d}));
    EXPECT_EQ(defaults.signatureSalt.size(), 73);
    EXPECT_FALSE(defaults.deviceId.isEmpty());
    EXPECT_FALSE(defaults.sysUser.isEmpty());

    const SetupSecrets unconfigured = setupSecrets();
    EXPECT_EQ(unconfigured.passwordMarker, defaults.passwordMarker);
    EXPECT_EQ(unconfigured.signatureSalt, defaults.signatureSalt);

    useConfiguration(QStringLiteral("[Setup Secrets]\n"
                                    "PasswordKeyText1 = 1111111\n"
                                    "PasswordKeyText2 = 2222222\n"
                                    "DeviceId = device-2\n"
                                    "SysUser = user-2\n"
                                    "PasswordMarker = <<marker-2>>\n"
                                    "PasswordIV = 0001020304050607\n"
                                    "XteaKey = 00010203 04050607 08090a0b 0c0d0e0f\n"
                                    "SignatureSalt = test-salt\n"));
    // The call made before the configuration changed does not pin the defaults; this one returns
    // the configured values.
    const SetupSecrets s = setupSecrets();
    EXPECT_EQ(s.passwordKeyText1, QByteArray("1111111"));
    EXPECT_EQ(s.passwordKeyText2, QByteArray("2222222"));
    EXPECT_EQ(s.deviceId, QByteArray("device-2"));
    EXPECT_EQ(s.sysUser, QByteArray("user-2"));
    EXPECT_EQ(s.passwordMarker, QByteArray("<<marker-2>>"));
    EXPECT_EQ(s.passwordIv, QByteArray::fromHex("0001020304050607"));
    // Four hex words separated by spaces become the four key words in the order written.
    EXPECT_EQ(s.xteaKey, kXteaVectors[4].key);
    EXPECT_EQ(s.signatureSalt, QByteArray("test-salt"));

    // The configured XTEA key is the one the hex form uses.
    const uint8_t plain[8] = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
    char hex[17];
    // No key is passed, yet the digits equal those of the explicit key in entry 4, so the key must
    // have come from the configuration.
    ASSERT_EQ(xteaEncryptToHex(plain, 8, hex, sizeof hex), 0);
    EXPECT_STREQ(hex, "D0F37D49B52C6172");
}

// At start, managed mode on a built-in secret is one warning naming the
// keys that keep theirs (never a value); with every key set, or outside
// managed mode, there is none.
TEST_F(SetupSecretsTest, ManagedModeOnABuiltInSecretIsOneWarningAtStart)
{
    // Cases below edit this text by exact match. If a line here changes and their search text does
    // not, the edit does nothing and the case runs with every key set.
    const QString allOwn = QStringLiteral("[Setup Secrets]\n"
                                          "PasswordKeyText1 = 1111111\n"
                                          "PasswordKeyText2 = 2222222\n"
                                          "DeviceId = device-2\n"
                                          "SysUser = user-2\n"
                                          "PasswordMarker = <<marker-2>>\n"
                                          "PasswordIV = 0001020304050607\n"
                                          "XteaKey = 00010203 04050607 08090a0b 0c0d0e0f\n"
                                          "SignatureSalt = test-salt\n");
    // The order matters, as the whole warning is compared word for word.
    const QString allKeys = QStringLiteral("PasswordKeyText1, PasswordKeyText2, DeviceId, SysUser, PasswordMarker, "
                                           "PasswordIV, XteaKey, SignatureSalt");
    // The first row has no configuration at all and still expects the warning, so managed mode
    // counts as on unless it is switched off.
    const struct {
        const char* name;
        QString ini;
        QString keys;  // empty: no warning
    } cases[] = {
        {"nothing configured", QString(), allKeys},
        {"managed mode named", QStringLiteral("[General]\nManagedModeOnly = true\n"), allKeys},
        {"only the salt set", QStringLiteral("[Setup Secrets]\nSignatureSalt = own-salt\n"),
         QStringLiteral("PasswordKeyText1, PasswordKeyText2, DeviceId, SysUser, PasswordMarker, PasswordIV, XteaKey")},
        {"all but the salt set", QString(allOwn).remove(QStringLiteral("SignatureSalt = test-salt\n")),
         QStringLiteral("SignatureSalt")},
        {"a malformed key keeps its built-in value",
         QString(allOwn).replace(QStringLiteral("PasswordIV = 0001020304050607"), QStringLiteral("PasswordIV = 01")),
         QStringLiteral("PasswordIV")},
        {"every key set", allOwn, QString()},
        {"not managed", QStringLiteral("[General]\nManagedModeOnly = false\n"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useConfiguration(c.ini);
        // The configuration's own load messages are its business.
        setupSecrets();
        // Capturing starts only after the secrets have been read once, which keeps messages from
        // loading the configuration out of the counts.
        LogCapture log;
        // The return value must agree with the log: true exactly when a warning was written.
        EXPECT_EQ(warnOfBuiltInSetupSecrets(), !c.keys.isEmpty());
        const QStringList warnings = log.warnings().filter(QStringLiteral("setup secrets"));
        if (c.keys.isEmpty()) {
            EXPECT_TRUE(warnings.isEmpty()) << log.all().toStdString();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1) << log.all().toStdString();
        EXPECT_EQ(warnings[0], QStringLiteral("Managed mode runs on built-in setup secrets (section \"Setup Secrets\", "
                                              "keys %1): their values are in the code for anyone to read, so anyone "
                                              "can sign setup data this server accepts; give each key a value of "
                                              "your own")
                                   .arg(c.keys));
        // Searches the entire log, not just the warnings, for the built-in salt.
        EXPECT_FALSE(log.all().contains(QString::fromLatin1(SetupSecrets::defaults().signatureSalt)));
    }
}

TEST_F(SetupSecretsTest, StoredValuesFollowTheConfiguredMarker)
{
    useConfiguration(QStringLiteral("[Setup Secrets]\nPasswordMarker = <<marker-2>>\n"));
    const QString value = storedValue(QStringLiteral("marked"));
    EXPECT_EQ(getPassword(value), QStringLiteral("marked"));
    // Back to the defaults, so only the marker differs from the encoding: key and IV still decrypt
    // the value, and the marker comparison alone turns it away.
    useConfiguration(QString());
    EXPECT_EQ(getPassword(value), QString()) << "another marker means another producer";
}

TEST_F(SetupSecretsTest, MalformedValuesKeepTheDefaultAndAreNotLogged)
{
    // Eight digits are four bytes where the IV needs eight, and the key text is no list of hex
    // words. Each falls back by itself.
    useConfiguration(QStringLiteral("[Setup Secrets]\nPasswordIV = c41d9e07\nXteaKey = nothex-secret-words\n"));
    // The configuration's own load messages are its business; only what the
    // secrets reader writes is checked here.
    setupSecrets();
    LogCapture log;
    const SetupSecrets s = setupSecrets();
    EXPECT_EQ(s.passwordIv, SetupSecrets::defaults().passwordIv);
    EXPECT_EQ(s.xteaKey, SetupSecrets::defaults().xteaKey);
    // The log has to name the key so an administrator can find it, but must not repeat the
    // rejected value, which may be a mistyped secret.
    EXPECT_TRUE(log.all().contains(QLatin1String("PasswordIV")));
    EXPECT_TRUE(log.all().contains(QLatin1String("XteaKey")));
    EXPECT_FALSE(log.all().contains(QLatin1String("nothex-secret-words")));
    EXPECT_FALSE(log.all().contains(QString::fromLatin1(SetupSecrets::defaults().signatureSalt)));
}
