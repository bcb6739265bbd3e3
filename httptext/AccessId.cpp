#include "httptext/AccessId.h"

#include <mutex>

#include "httptext/TaggedText.h"
#include "platform/ProcessWide.h"
#include "platform/profile/ProfileStore.h"

namespace platform_detail {
// The ID as this process last saved it, whether or not the profile took it:
// one for the lobby client and the call engine, whichever library saves.
struct TOVIRA_EXPORT CurrentAccessId {
    std::mutex lock;
    bool held = false;  // false until this process saved one
    std::string aid;
};
TOVIRA_PROCESS_WIDE(CurrentAccessId, CurrentAccessIdInstance)
}  // namespace platform_detail

namespace httptext {

std::string AccessIdOf(const std::string& reply) {
    return GetTagValue(reply, "AID").substr(0, kAccessIdLength);
}

std::string SavedAccessId() {
    auto& current = platform_detail::CurrentAccessIdInstance();
    {
        std::lock_guard g(current.lock);
        if (current.held) return current.aid;
    }
    return app_profile::GetText("OPTION", "AID", "").substr(0, kAccessIdLength);
}

bool SaveAccessId(const std::string& aid) {
    const std::string kept = aid.substr(0, kAccessIdLength);
    auto& current = platform_detail::CurrentAccessIdInstance();
    {
        std::lock_guard g(current.lock);
        current.held = true;
        current.aid = kept;
    }
    // A profile that cannot be written (the user is told) leaves the ID in
    // memory, so the session goes on and can still sign out.
    return app_profile::WriteText("OPTION", "AID", kept);
}

std::string AccessIdParameter(const std::string& aid) { return "&AID=" + UrlEncodeValue(aid); }

}  // namespace httptext
