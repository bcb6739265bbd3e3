#pragma once
#include <string>

namespace httptext {

// The lookup server's URL, as every client of it takes it: the value
// "LookupServer" of the program's "OPTION" settings, or the built-in URL of
// the deployment when that value is unset or emptied.
std::string LookupServerUrl();

}  // namespace httptext
