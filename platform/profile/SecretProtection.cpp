/*
 * Turns a secret into printable "P1:" text and back with AES-256-GCM. The sealed bytes are the
 * 12-byte nonce, the ciphertext and the 16-byte tag in that order, then Base64. Both directions
 * derive the same cipher key through CipherKey, but protecting may create the key file while
 * opening may not. UnprotectSecret checks the form with LooksProtected before it touches the key
 * file. Key material and cipher state are wiped as soon as they have been used.
 */
#include "platform/profile/SecretProtection.h"

#include <nettle/base64.h>
#include <nettle/gcm.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/Paths.h"
#include "platform/ProcessWide.h"
#include "platform/profile/SecretKeyFile.h"

namespace platform_detail {
// Test overrides, shared by every library that protects secrets.
struct TOVIRA_EXPORT SecretProtectionPaths {
    // Guards both paths below; the setters and CurrentPaths take it. An empty path means the
    // default place.
    std::mutex lock;
    std::string keyFile;
    std::string machineIdFile;
};
TOVIRA_PROCESS_WIDE(SecretProtectionPaths, SecretProtectionPathsInstance)
}  // namespace platform_detail

namespace {
const char kPrefix[] = "P1:";
// Authenticated with every value, so a value of another format version
// never decrypts as this one.
const char kAssociatedData[] = "P1";
// Part of the derivation input: changing one character gives another cipher key, and values
// already stored stop decrypting.
const char kDerivationLabel[] = "Tovira secret protection 1";
constexpr size_t kNonceSize = GCM_IV_SIZE;    // 12
constexpr size_t kTagSize = GCM_DIGEST_SIZE;  // 16

struct Paths {
    std::string keyFile;
    std::string machineIdFile;
};

// Copies the paths under the lock, so the file reads that follow run without holding it.
Paths CurrentPaths() {
    auto& state = platform_detail::SecretProtectionPathsInstance();
    std::lock_guard g(state.lock);
    return {state.keyFile, state.machineIdFile};
}

// An override is final: if its file gives no id, the result is nullopt and the system files are
// not tried.
std::optional<std::string> MachineId(const std::string& overridePath) {
    if (!overridePath.empty()) return secret_key::MachineId(overridePath);
    if (auto id = secret_key::MachineId("/etc/machine-id")) return id;
    return secret_key::MachineId("/var/lib/dbus/machine-id");
}

// The cipher key: the user's random key file mixed with this machine's id
// and the user id, so neither a copied key file nor a copied value works
// elsewhere. Wiped by the caller.
std::optional<secret_key::Key> CipherKey(bool create) {
    const Paths paths = CurrentPaths();
    const std::string keyPath =
        paths.keyFile.empty() ? JoinPath(UserDataDirectory(), "secret.key") : paths.keyFile;
    // Looked up before the key is loaded, so a machine without an id does not get a key file made
    // for nothing.
    const auto machine = MachineId(paths.machineIdFile);
    if (!machine) {
        DebugPrintf("Secret protection: no machine id\n");
        return std::nullopt;
    }
    auto fileKey = secret_key::Load(keyPath, create);
    if (!fileKey) return std::nullopt;

    // The NUL bytes keep the fields apart. Without them id "a1" with user 0 and id "a" with user
    // 10 would both spell "a10" and share a key.
    const std::string context =
        std::string(kDerivationLabel) + '\0' + *machine + '\0' + std::to_string(geteuid());
    hmac_sha256_ctx mac;
    hmac_sha256_set_key(&mac, fileKey->size(), fileKey->data());
    hmac_sha256_update(&mac, context.size(), reinterpret_cast<const uint8_t*>(context.data()));
    secret_key::Key key{};
    hmac_sha256_digest(&mac, key.size(), key.data());
    // The context still holds state derived from the file key, so it is wiped along with the key
    // itself.
    explicit_bzero(&mac, sizeof mac);
    explicit_bzero(fileKey->data(), fileKey->size());
    return key;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The length macro counts the padding, and the raw encoder writes no terminator, so the string is
// exactly filled: 28 bytes give 40 characters.
std::string EncodeBase64(const std::vector<uint8_t>& data) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
    base64_encode_raw(out.data(), data.size(), data.data());
    return out;
}

// The buffer starts at the upper bound for the text; the decoder puts the real byte count in
// length, and the resize trims to it. The final call fails on text that stops inside a group.
std::optional<std::vector<uint8_t>> DecodeBase64(const std::string& text) {
    std::vector<uint8_t> out(BASE64_DECODE_LENGTH(text.size()) + 1);
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    size_t length = out.size();
    if (!base64_decode_update(&ctx, &length, out.data(), text.size(), text.data()) ||
        !base64_decode_final(&ctx))
        return std::nullopt;
    out.resize(length);
    return out;
}
}  // namespace

bool LooksProtected(const std::string& text) {
    const size_t prefix = sizeof kPrefix - 1;
    if (text.compare(0, prefix, kPrefix) != 0) return false;
    const std::string body = text.substr(prefix);
    // The shortest value seals an empty secret: 12 + 16 = 28 bytes, or 40 characters.
    if (body.size() % 4 != 0 || body.size() < BASE64_ENCODE_RAW_LENGTH(kNonceSize + kTagSize))
        return false;
    // At most two '=' may end the text; one anywhere else fails the alphabet check below. The
    // length check above guarantees that body is not empty here.
    size_t padding = 0;
    while (padding < 2 && body[body.size() - 1 - padding] == '=') ++padding;
    for (size_t i = 0; i < body.size() - padding; ++i)
        if (!IsBase64Char(body[i])) return false;
    return true;
}

std::string ProtectSecret(const std::string& secret) {
    auto key = CipherKey(true);
    if (!key) return "";
    std::vector<uint8_t> sealed(kNonceSize + secret.size() + kTagSize);
    // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one key. It
    // also makes the same secret seal to different text each time.
    if (!secret_key::FillRandom(sealed.data(), kNonceSize)) {
        explicit_bzero(key->data(), key->size());
        DebugPrintf("Secret protection: no random source\n");
        return "";
    }
    gcm_aes256_ctx gcm;
    gcm_aes256_set_key(&gcm, key->data());
    explicit_bzero(key->data(), key->size());
    gcm_aes256_set_iv(&gcm, kNonceSize, sealed.data());
    // GCM takes the associated data after the nonce and before the payload; the digest comes last.
    // UnprotectSecret must follow the same order with the same bytes, or the tags differ.
    gcm_aes256_update(&gcm, sizeof kAssociatedData - 1,
                      reinterpret_cast<const uint8_t*>(kAssociatedData));
    gcm_aes256_encrypt(&gcm, secret.size(), sealed.data() + kNonceSize,
                       reinterpret_cast<const uint8_t*>(secret.data()));
    gcm_aes256_digest(&gcm, kTagSize, sealed.data() + kNonceSize + secret.size());
    explicit_bzero(&gcm, sizeof gcm);
    return kPrefix + EncodeBase64(sealed);
}

std::optional<std::string> UnprotectSecret(const std::string& protectedText) {
    if (!LooksProtected(protectedText)) return std::nullopt;
    const auto sealed = DecodeBase64(protectedText.substr(sizeof kPrefix - 1));
    // Keeps the subtraction for the length below from wrapping.
    if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
    // Without create: a newly made key could not open a value sealed earlier.
    auto key = CipherKey(false);
    if (!key) return std::nullopt;

    const size_t length = sealed->size() - kNonceSize - kTagSize;
    std::string plain(length, '\0');
    uint8_t tag[kTagSize];
    gcm_aes256_ctx gcm;
    gcm_aes256_set_key(&gcm, key->data());
    explicit_bzero(key->data(), key->size());
    gcm_aes256_set_iv(&gcm, kNonceSize, sealed->data());
    gcm_aes256_update(&gcm, sizeof kAssociatedData - 1,
                      reinterpret_cast<const uint8_t*>(kAssociatedData));
    gcm_aes256_decrypt(&gcm, length, reinterpret_cast<uint8_t*>(plain.data()),
                       sealed->data() + kNonceSize);
    gcm_aes256_digest(&gcm, kTagSize, tag);
    explicit_bzero(&gcm, sizeof gcm);
    // Compared in constant time. The decrypted bytes leave this function only after the tag
    // matches; otherwise they are wiped.
    if (!memeql_sec(tag, sealed->data() + kNonceSize + length, kTagSize)) {
        explicit_bzero(plain.data(), plain.size());
        DebugPrintf(
            "Secret protection: a protected value does not decrypt for this user on this "
            "machine\n");
        return std::nullopt;
    }
    return plain;
}

// Takes effect with the next protect or unprotect call, since the paths are read anew each time.
void SetSecretKeyFileForTesting(const std::string& path) {
    auto& state = platform_detail::SecretProtectionPathsInstance();
    std::lock_guard g(state.lock);
    state.keyFile = path;
}

void SetMachineIdFileForTesting(const std::string& path) {
    auto& state = platform_detail::SecretProtectionPathsInstance();
    std::lock_guard g(state.lock);
    state.machineIdFile = path;
}
