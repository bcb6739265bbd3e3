/*
 * Checks CCryptEx, the Lobby library's cipher and Base64 class, partly against nettle as an
 * independent reference. Nettle's RC2 is first held to known vectors; the key derivation test then
 * repeats the encryption with nettle and compares the bytes. The remaining tests cover round
 * trips, refusals and Base64 edge cases. CCryptEx works in the caller's buffer, so the tests leave
 * room for the padding, and SetKey has to come before Encrypt.
 */
#include <Lobby.h>
#include <gtest/gtest.h>
#include <nettle/arctwo.h>
#include <nettle/cbc.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Calls nettle alone, since the next test relies on it as reference. The effective key bits (ekb)
// are set apart from the key length: the same 16-byte key encrypts the same block differently with
// 64 and with 128.
TEST(Rc2, MatchesTheRfc2268Vectors) {
    struct Vector {
        int ekb;
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        {63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
        {64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {64, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {64, "88", "0000000000000000", "61a8a244adacccf0"},
        {64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
        {64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
        {128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
        {129, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e",
         "0000000000000000", "5b78d3a43dfff1f1"},
    };
    for (const Vector& v : vectors) {
        auto key = Hex(v.key);
        auto plain = Hex(v.plain);
        arctwo_ctx ctx;
        arctwo_set_key_ekb(&ctx, key.size(), key.data(), static_cast<unsigned>(v.ekb));
        uint8_t out[8];
        arctwo_encrypt(&ctx, 8, out, plain.data());
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Hex(v.cipher)) << v.key;
    }
}

TEST(CryptEx, KeyIsTheClassic40BitDerivationOfTheMd5) {
    // MD5("124-kelp") begins 3c 33 c6 cf 4c; the key is those five bytes and
    // eleven zero bytes with 40 effective bits, in CBC with a zero IV.
    CCryptEx crypt;
    char keyText[] = "124-kelp";
    // Passes length 0 although the text has eight characters; the expected key comes from the MD5
    // of all eight, so SetKey has to measure the text itself.
    ASSERT_EQ(crypt.SetKey(keyText, 0), 1);
    uint8_t data[16] = {0, 1, 2, 3, 4, 5, 6, 7};
    int outLen = 0;
    ASSERT_EQ(crypt.Encrypt(data, 8, outLen, sizeof data), 1);
    ASSERT_EQ(outLen, 16);  // a whole block of padding follows

    // The plaintext with its padding written out: 8 bytes fill a block, so eight bytes of value 8
    // are added and 16 are encrypted.
    uint8_t expected[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8};
    const uint8_t key[16] = {0x3c, 0x33, 0xc6, 0xcf, 0x4c};
    arctwo_ctx ctx;
    arctwo_set_key_ekb(&ctx, 16, key, 40);
    uint8_t iv[8] = {};
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(arctwo_encrypt), 8, iv, 16, expected,
                expected);
    EXPECT_EQ(std::memcmp(data, expected, 16), 0);
}

TEST(CryptEx, EncryptDecryptRoundTrip) {
    CCryptEx crypt;
    char key[] = "buddy-list-key";
    ASSERT_EQ(crypt.SetKey(key, static_cast<int>(std::strlen(key))), 1);
    for (const std::string& text :
         {std::string(""), std::string("x"), std::string("exactly8"), std::string(100, 'q')}) {
        std::vector<uint8_t> buf(text.size() + 16);
        std::memcpy(buf.data(), text.data(), text.size());
        int outLen = 0;
        ASSERT_EQ(crypt.Encrypt(buf.data(), static_cast<int>(text.size()), outLen,
                                static_cast<int>(buf.size())),
                  1);
        EXPECT_EQ(outLen % 8, 0);
        // Decrypt takes the encrypted length in len and leaves the plain length there: the
        // 100-character text grows to 104 bytes and comes back as 100.
        int len = outLen;
        ASSERT_EQ(crypt.Decrypt(buf.data(), len, 1), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(len)), text);
        // Decrypt has to write this zero after the text. The padding is at least one byte long, so
        // the position lies inside the decrypted blocks.
        EXPECT_EQ(buf[static_cast<size_t>(len)], 0);
    }
}

TEST(CryptEx, RefusesWithoutKeyRoomOrSoundPadding) {
    CCryptEx crypt;
    uint8_t buf[16] = {};
    int outLen = 0;
    EXPECT_EQ(crypt.Encrypt(buf, 8, outLen, 16), 0);  // no key yet
    char key[] = "k";
    crypt.SetKey(key, 1);
    EXPECT_EQ(crypt.Encrypt(buf, 8, outLen, 8), 0);  // no room for the padding
    // The size needed is reported even on refusal: 8 bytes plus padding make 16.
    EXPECT_EQ(outLen, 16);
    int len = 7;
    EXPECT_EQ(crypt.Decrypt(buf, len, 1), 0);         // not whole blocks
    ASSERT_EQ(crypt.Encrypt(buf, 3, outLen, 16), 1);  // three zero bytes
    CCryptEx other;
    char otherKey[] = "other";
    other.SetKey(otherKey, 0);
    len = outLen;
    const bool decrypted = other.Decrypt(buf, len, 1);
    // A wrong key can by chance leave bytes that look like valid padding, so the test does not
    // demand a failure, only that the original three bytes do not come back.
    EXPECT_FALSE(decrypted && len == 3 && buf[0] == 0 && buf[1] == 0 && buf[2] == 0);
}

TEST(Base64, RoundTripAndLineBreaks) {
    CCryptEx crypt;
    char out[64];
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(crypt.Base64Enc(c.plain, static_cast<int>(std::strlen(c.plain)), out),
                  static_cast<int>(std::strlen(c.encoded)));
        EXPECT_STREQ(out, c.encoded);
        char back[64];
        EXPECT_EQ(crypt.Base64Dec(out, static_cast<int>(std::strlen(out)), back),
                  static_cast<int>(std::strlen(c.plain)));
        EXPECT_STREQ(back, c.plain);
    }
    EXPECT_EQ(crypt.Base64Enc("x", 0, out), 0);
    EXPECT_STREQ(out, "");

    // Line breaks are skipped even within a group of four: Ym and Fy still join to give "bar".
    const char broken[] = "Zm9v\r\nYm\nFy";
    char back[64];
    EXPECT_EQ(crypt.Base64Dec(broken, static_cast<int>(std::strlen(broken)), back), 6);
    EXPECT_STREQ(back, "foobar");
    // Decoding stops after a short group; an unfinished group gives nothing.
    EXPECT_EQ(crypt.Base64Dec("Zg==Zm9v", 8, back), 1);
    EXPECT_EQ(crypt.Base64Dec("Zm9vYm", 6, back), 3);

    // Covers every byte value. 256 bytes make 86 groups of four, so 344 characters and a
    // terminator fit in enc.
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    std::vector<char> enc(400);
    const int n = crypt.Base64Enc(bytes.data(), 256, enc.data());
    std::vector<uint8_t> dec(300);
    ASSERT_EQ(crypt.Base64Dec(enc.data(), n, dec.data()), 256);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), dec.begin()));
}

}  // namespace
