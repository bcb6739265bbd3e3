#pragma once
#include <cstddef>
#include <string>

// The lobby's access ID: every lobby reply carries the ID that the next
// command must send back. One ID per signed-in user, kept in the program's
// "OPTION" value "AID", so that the lobby client and the call engine's NAT
// object send the same one. These are its only reader and writer.
namespace httptext {

constexpr size_t kAccessIdLength = 16;

// The reply's "AID" value cut to 16 characters; empty when it has none.
std::string AccessIdOf(const std::string& reply);
// The saved ID (cut to 16), empty when none is saved: the one this process
// saved last, or before any, the profile's.
std::string SavedAccessId();
// Saves aid (cut to 16; empty forgets it) for the whole process and in the
// profile; false when the profile could not be written, in which case the
// process still uses aid.
bool SaveAccessId(const std::string& aid);
// "&AID=" and aid, form-encoded, to append to a command.
std::string AccessIdParameter(const std::string& aid);

}  // namespace httptext
