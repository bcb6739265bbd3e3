#pragma once
#include "siptext/SIPMessage.h"

// The dial-out stack reads a message as the engine's reader does, with
// three differences: its header table has no Record-Route entry; a header
// line outside the table ends the reading there (the lines before it are
// kept); and a body line other than v= o= s= c= t= m= a= ends the reading
// too. Nothing of the previous message is kept.
namespace dialoutread {

void Read(const char* text, CSIPMessage& message);

}  // namespace dialoutread
