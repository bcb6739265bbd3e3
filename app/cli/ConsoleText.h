#pragma once
#include <string>
#include <string_view>

// Text from the network (nicknames, groups, chat, SIP display names) made
// safe for a terminal: control characters (C0, DEL, C1), bytes that are not
// UTF-8 and the backslash are written as escapes ("\x1b", "\\"), so no
// peer can move the cursor, retitle the window or hide what it sent.
// Printable UTF-8 passes unchanged.
std::string EscapeForTerminal(std::string_view text);
