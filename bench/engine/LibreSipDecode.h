#pragma once
#include <cstddef>

// Debian's libre decoding one SIP message (kept apart: its headers do not
// mix with ours).
bool LibreInit();
bool LibreDecodeSip(const char* text, size_t length);
