#pragma once
#include <string>

// Random texts for SIP identifiers (tags, branches) from the kernel's
// generator: 2 * bytes lowercase hex digits.
std::string RandomHex(int bytes);
