#pragma once
#include <string>

// What the user asked to call, read by the main window's rules:
//   "T#" and a T-number     a buddy (dashes dropped, a short number starting
//                            with 0 widened to 12 digits)
//   "+" and a number        a telephone, through the SIP proxy
//   anything else           a SIP address
// Either of the last two may end in ";nickname=NAME", the name to show.
struct CCallTarget {
    enum Kind { Empty, Buddy, Telephone, SipAddress };

    Kind kind = Empty;
    std::string number;   // Buddy: the normalised T-number
    std::string address;  // Telephone and SipAddress: what is dialled
    std::string display;  // the name to show ("" for a buddy: the list's)

    static CCallTarget Parse(const std::string& text);
    // Every "-" removed; a result that starts with "0" and is shorter than
    // 12 characters becomes "0" and its numeric value in 11 digits.
    static std::string NormalizeTNumber(const std::string& text);
};
