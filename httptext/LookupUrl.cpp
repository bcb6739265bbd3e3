/*
 * Reads the profile anew at each call, so a changed setting takes effect with the next lookup.
 */
#include "httptext/LookupUrl.h"

#include "platform/DeploymentSettings.h"
#include "platform/profile/ProfileStore.h"

namespace httptext {

std::string LookupServerUrl() {
    const std::string url = app_profile::GetText("OPTION", "LookupServer", "");
    return url.empty() ? deployment::Get(deployment::kLookupUrl) : url;
}

}  // namespace httptext
