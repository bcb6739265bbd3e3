/*
 * Keeps one 32-byte AES key, loaded or created by the constructor, and uses it to seal PINs into
 * hex text and open them again. The static helpers need no key file: they make the per-user key,
 * XOR a PIN with it, hash text and check a PIN's form.
 */
#include "service/PinVault.h"

#include <fcntl.h>
#include <nettle/gcm.h>
#include <nettle/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "service/HexText.h"
#include "service/RandomText.h"

namespace service {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// False means the file could not be opened, which lets the constructor try to create it. A file
// that opens but has the wrong size throws instead, so an existing key is not replaced.
bool ReadKey(const std::string& path, std::string& key) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte more than a key is asked for, so a file that is too long shows up as 33 bytes read.
    key.assign(kKeySize + 1, '\0');
    const ssize_t n = read(fd, key.data(), key.size());
    close(fd);
    if (n != static_cast<ssize_t>(kKeySize))
        throw std::runtime_error("PIN key file " + path + " is damaged");
    key.resize(kKeySize);
    return true;
}

}  // namespace

PinVault::PinVault(const std::string& keyFile) {
    if (ReadKey(keyFile, m_key)) return;
    const std::string key = RandomBytes(kKeySize);
    // O_EXCL makes creation fail when the file already exists, so two processes starting together
    // cannot overwrite each other's key.
    const int fd = open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another process may have created it just now.
        if (ReadKey(keyFile, m_key)) return;
        throw std::runtime_error("cannot create PIN key file " + keyFile);
    }
    const bool ok =
        write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok) {
        // A partly written file would be reported as damaged at the next start, so it is removed.
        unlink(keyFile.c_str());
        throw std::runtime_error("cannot write PIN key file " + keyFile);
    }
    m_key = key;
}

// The result is the hex of nonce, cipher text and tag in that order; a 4-digit PIN gives 12 + 4 +
// 16 = 32 bytes, or 64 hex characters.
std::string PinVault::Seal(const std::string& pin) const {
    // GCM must not repeat a nonce under one key, so each call draws a new one; sealing the same
    // PIN twice gives different texts.
    const std::string nonce = RandomBytes(kNonceSize);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, Bytes(m_key));
    gcm_aes256_set_iv(&ctx, kNonceSize, Bytes(nonce));
    std::string cipher(pin.size(), '\0');
    gcm_aes256_encrypt(&ctx, pin.size(), Bytes(cipher), Bytes(pin));
    std::string tag(kTagSize, '\0');
    gcm_aes256_digest(&ctx, kTagSize, Bytes(tag));
    return ToHex(nonce + cipher + tag);
}

std::optional<std::string> PinVault::Unseal(const std::string& sealed) const {
    std::string raw;
    if (!FromHex(sealed, raw) || raw.size() < kNonceSize + kTagSize) return std::nullopt;
    const std::string nonce = raw.substr(0, kNonceSize);
    const std::string cipher = raw.substr(kNonceSize, raw.size() - kNonceSize - kTagSize);
    const std::string tag = raw.substr(raw.size() - kTagSize);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, Bytes(m_key));
    gcm_aes256_set_iv(&ctx, kNonceSize, Bytes(nonce));
    std::string pin(cipher.size(), '\0');
    gcm_aes256_decrypt(&ctx, cipher.size(), Bytes(pin), Bytes(cipher));
    std::string actual(kTagSize, '\0');
    gcm_aes256_digest(&ctx, kTagSize, Bytes(actual));
    unsigned char diff = 0;
    for (size_t i = 0; i < kTagSize; ++i) diff |= static_cast<unsigned char>(actual[i] ^ tag[i]);
    // The tag is known only after decryption, so the PIN is held back until it matches. Altered
    // text or another key ends here with nullopt.
    if (diff != 0) return std::nullopt;
    return pin;
}

std::string PinVault::NewPinKey() {
    return RandomText(kPinKeyLength, "abcdefghijklmnopqrstuvwxyz");
}

std::string PinVault::EncipherPin(const std::string& pin, const std::string& key) {
    if (key.size() < pin.size()) return {};
    std::string out(pin.size(), '\0');
    // For example '1' (0x31) XOR 'a' (0x61) is 0x50, 'P'. Applying the same key again restores the
    // PIN.
    for (size_t i = 0; i < pin.size(); ++i) out[i] = static_cast<char>(pin[i] ^ key[i]);
    return out;
}

std::string PinVault::Md5Hex(const std::string& text) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, text.size(), Bytes(text));
    std::string digest(MD5_DIGEST_SIZE, '\0');
    md5_digest(&ctx, MD5_DIGEST_SIZE, Bytes(digest));
    return ToHex(digest);
}

bool PinVault::IsValidPin(const std::string& pin) {
    // The upper limit equals kPinKeyLength, so a key from NewPinKey covers the longest valid PIN.
    if (pin.size() < 4 || pin.size() > 32) return false;
    return pin.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace service
