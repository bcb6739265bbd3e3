#include "httptext/AccessId.h"

#include "httptext/TaggedText.h"
#include "platform/profile/ProfileStore.h"

namespace httptext {

std::string AccessIdOf(const std::string& reply) {
    return GetTagValue(reply, "AID").substr(0, kAccessIdLength);
}

std::string SavedAccessId() {
    return app_profile::GetText("OPTION", "AID", "").substr(0, kAccessIdLength);
}

bool SaveAccessId(const std::string& aid) {
    return app_profile::WriteText("OPTION", "AID", aid.substr(0, kAccessIdLength));
}

std::string AccessIdParameter(const std::string& aid) { return "&AID=" + UrlEncodeValue(aid); }

}  // namespace httptext
