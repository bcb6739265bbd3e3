#pragma once
#include <string>

namespace service {

// Error numbers the lobby answers with (ERR is "number:text"). The client
// shows its own localized text for the number; this text is for people
// reading replies and logs.
namespace lobby_error {
inline constexpr int kUid = 451, kPwd = 452, kNic = 453, kGid = 454, kSid = 455, kLnm = 456,
                     kFnm = 457;
inline constexpr int kSex = 458, kBld = 459, kJob = 460, kItr = 461, kBth = 462, kMil = 463,
                     kZip = 464;
inline constexpr int kCcd = 465, kAct = 469, kFid = 470, kIpa = 471, kAid = 472;
inline constexpr int kBadLogin = 481;
inline constexpr int kBadAct = 486;
inline constexpr int kStaleAid = 496;
inline constexpr int kSignedInElsewhere = 497;
inline constexpr int kTimedOut = 498;
inline constexpr int kSystem = 501;
inline constexpr int kBadRequest = 502;
inline constexpr int kUidTaken = 511;
inline constexpr int kMailTaken = 512;
inline constexpr int kNotProcessed = 513;
inline constexpr int kTooMany = 514;  // too many attempts from this address: later
inline constexpr int kUpdateFailed = 522;
inline constexpr int kDeleteFailed = 531;
inline constexpr int kWrongPassword = 553;
inline constexpr int kBuddyExists = 561;
inline constexpr int kBuddyAddFailed = 562;
inline constexpr int kNoSuchUser = 563;
inline constexpr int kNotABuddy = 566;
inline constexpr int kBuddyNotDeleted = 568;
inline constexpr int kBuddyIsSelf = 569;
inline constexpr int kStatusFailed = 571;
inline constexpr int kHistoryFailed = 581;
}  // namespace lobby_error

std::string ErrorText(int error);

}  // namespace service
