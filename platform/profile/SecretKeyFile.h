#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The per-user key of secret protection and the machine id it is bound to.
namespace secret_key {

using Key = std::array<uint8_t, 32>;

// Fills the buffer from the kernel's random source; false when it cannot.
bool FillRandom(uint8_t* data, size_t size);

// The key in the file at path. With create, a missing file is made (0600,
// written whole under a temporary name and linked into place, so two
// processes starting at once agree on one key), and a damaged one (this
// user's regular file of another size) is set aside as
// "<path>.corrupt-<UTC time>" and replaced by a new key, with a debug line.
// nullopt, with a debug line, for a file that is not a regular file of this
// user holding 32 bytes (without create, a damaged one too).
std::optional<Key> Load(const std::string& path, bool create);

// The trimmed content of the machine id file; nullopt when missing or empty.
std::optional<std::string> MachineId(const std::string& path);

}  // namespace secret_key
