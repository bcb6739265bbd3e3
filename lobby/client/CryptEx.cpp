/*
 * Encrypts and decrypts buffers in place with RC2 and converts bytes to and from Base64 text.
 * SetKey must succeed first, because Encrypt and Decrypt return 0 until it has set m_hKey. The
 * Base64 methods work without a key and return the length written, and decoding relies on the
 * table filled by the constructor.
 */
#include <Lobby.h>
#include <nettle/arctwo.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <cstring>

// The key follows the classic provider's derivation for a 40-bit RC2 key
// from an MD5 hash: the first five hash bytes, eleven bytes of zero salt,
// an effective key length of 40 bits; CBC with a zero IV and PKCS#5 padding
// in the final block.
namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Base64 values end at 63, so 0xFF cannot be mistaken for one.
constexpr unsigned char kNotBase64 = 0xFF;
constexpr int kBlock = ARCTWO_BLOCK_SIZE;
constexpr int kKeyBytes = 5;
constexpr int kEffectiveBits = 40;

// Works in place and begins each call with a zero IV, so no chaining carries over between calls.
// The length must be a multiple of the block size; Encrypt pads to one and Decrypt checks for it.
void Rc2Cbc(const unsigned char* key, bool encrypt, unsigned char* data, size_t len) {
    arctwo_ctx ctx;
    arctwo_set_key_ekb(&ctx, 16, key, kEffectiveBits);
    uint8_t iv[kBlock] = {};
    if (encrypt) {
        cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(arctwo_encrypt), kBlock, iv, len,
                    data, data);
    } else {
        cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(arctwo_decrypt), kBlock, iv, len,
                    data, data);
    }
}
}  // namespace

CCryptEx::CCryptEx() {
    std::memset(m_abDecode, kNotBase64, sizeof m_abDecode);
    for (int i = 0; i < 64; ++i)
        m_abDecode[static_cast<unsigned char>(kBase64[i])] = static_cast<unsigned char>(i);
    // The padding sign counts as 0 so that it still fills a place in its group of four; Base64Dec
    // tells it apart through isPad.
    m_abDecode[static_cast<unsigned char>('=')] = 0;
}

CCryptEx::~CCryptEx() { std::memset(m_key, 0, sizeof m_key); }

// A length of zero or less means that data is a terminated string to be measured here.
int CCryptEx::SetKey(void* data, int len) {
    if (m_hProv == 0 || data == nullptr) return 0;
    const size_t n =
        len > 0 ? static_cast<size_t>(len) : std::strlen(static_cast<const char*>(data));
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, n, static_cast<const uint8_t*>(data));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&md5, sizeof digest, digest);
    std::memset(m_key, 0, sizeof m_key);
    std::memcpy(m_key, digest, kKeyBytes);
    std::memset(digest, 0, sizeof digest);
    m_hKey = 1;
    return 1;
}

int CCryptEx::Encrypt(void* data, int len, int& outLen, int bufSize) {
    if (m_hKey == 0 || data == nullptr || len < 0) return 0;
    // Padding is added even when the length already fits the block: 5 bytes become 8, and 8 become
    // 16. Decrypt can therefore count on finding at least one padding byte.
    const int padded = (len / kBlock + 1) * kBlock;
    if (padded > bufSize) {
        outLen = padded;  // the room it would need
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(data);
    // Every padding byte holds the number of bytes added, so 5 bytes of data are followed by three
    // bytes of value 3.
    std::memset(bytes + len, padded - len, static_cast<size_t>(padded - len));
    Rc2Cbc(m_key, true, bytes, static_cast<size_t>(padded));
    outLen = padded;
    return 1;
}

// Decryption overwrites the buffer before the padding is examined. A return of 0 for bad padding
// thus leaves changed bytes behind, with len as it was.
int CCryptEx::Decrypt(void* data, int& len, int final) {
    if (m_hKey == 0 || data == nullptr || len <= 0 || len % kBlock != 0) return 0;
    auto* bytes = static_cast<unsigned char*>(data);
    Rc2Cbc(m_key, false, bytes, static_cast<size_t>(len));
    // Before the last part there is no padding to take off, so len stays unchanged.
    if (!final) return 1;
    const int pad = bytes[len - 1];
    if (pad < 1 || pad > kBlock) return 0;
    for (int i = len - pad; i < len; ++i) {
        if (bytes[i] != pad) return 0;
    }
    len -= pad;
    bytes[len] = 0;  // shorter than the input, so there is room
    return 1;
}

// The output needs four characters for each started group of three bytes, plus the terminator: 4
// bytes of input take 9.
int CCryptEx::Base64Enc(const void* data, int len, void* out) {
    if (out == nullptr) return 0;
    char* o = static_cast<char*>(out);
    if (data == nullptr || len <= 0) {
        o[0] = '\0';
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    int w = 0;
    for (int i = 0; i < len; i += 3) {
        const int left = len - i;
        // Missing bytes count as 0. The single byte 0x41 gives the indexes 16 and 16, hence
        // "QQ==".
        const unsigned v =
            (in[i] << 16) | (left > 1 ? in[i + 1] << 8 : 0) | (left > 2 ? in[i + 2] : 0);
        o[w++] = kBase64[(v >> 18) & 63];
        o[w++] = kBase64[(v >> 12) & 63];
        o[w++] = left > 1 ? kBase64[(v >> 6) & 63] : '=';
        o[w++] = left > 2 ? kBase64[v & 63] : '=';
    }
    o[w] = '\0';
    return w;
}

int CCryptEx::Base64Dec(const void* text, int len, void* out) {
    if (out == nullptr) return 0;
    auto* o = static_cast<unsigned char*>(out);
    if (text == nullptr || len <= 0) {
        o[0] = 0;
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(text);
    int w = 0;
    unsigned char group[4];
    bool isPad[4];
    int g = 0;
    for (int i = 0; i < len; ++i) {
        const unsigned char c = in[i];
        // Skipped characters take no place in the group, so a line break may fall anywhere.
        if (m_abDecode[c] == kNotBase64) continue;  // line breaks and the like
        group[g] = m_abDecode[c];
        isPad[g] = c == '=';
        if (++g < 4) continue;
        g = 0;
        const unsigned v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
        // "QQ==" is padded from its third place and yields 1 byte, "QUI=" only in its fourth and
        // yields 2.
        int bytes = isPad[2] ? 1 : isPad[3] ? 2 : 3;
        o[w++] = static_cast<unsigned char>(v >> 16);
        if (bytes > 1) o[w++] = static_cast<unsigned char>(v >> 8);
        if (bytes > 2) o[w++] = static_cast<unsigned char>(v);
        // Padding ends the text, and whatever follows it is ignored.
        if (bytes < 3) break;
    }
    o[w] = 0;
    return w;
}
