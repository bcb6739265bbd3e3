// Fuzzes every server with arbitrary queries: "name=value&name=value..."
// (raw bytes, no decoding). Each reply must be a tagged RES, and nothing
// may crash. The database is a throw-away file seeded with the demo data.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "service/AdminCommand.h"
#include "service/KeyService.h"
#include "service/LobbyService.h"
#include "service/LookupService.h"
#include "service/Query.h"
#include "service/ServiceContext.h"
#include "service/VoiceMailService.h"

namespace {

// Owns the temporary directory, the database context and the four services, which are all built on
// that one context, so what one service stores the others can see.
struct Services {
    std::string dir;
    std::unique_ptr<service::ServiceContext> ctx;
    std::unique_ptr<service::LobbyService> lobby;
    std::unique_ptr<service::LookupService> lookup;
    std::unique_ptr<service::KeyService> key;
    std::unique_ptr<service::VoiceMailService> vm;

    Services() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char templ[] = "/tmp/tovira-service-fuzz-XXXXXX";
        dir = mkdtemp(templ);
        auto config = service::ServiceConfig::Defaults();
        config.passwordIterations = 1000;
        ctx = std::make_unique<service::ServiceContext>(config, dir + "/service.db");
        std::ostringstream out, err;
        service::AdminCommand(*ctx, out, err).Run({"seed-demo"});
        lobby = std::make_unique<service::LobbyService>(*ctx);
        lookup = std::make_unique<service::LookupService>(*ctx);
        key = std::make_unique<service::KeyService>(*ctx);
        vm = std::make_unique<service::VoiceMailService>(*ctx);
    }
    ~Services() {
        ctx.reset();
        // rmdir removes only an empty directory, so the files the database may have left are
        // unlinked first; one that does not exist is passed over.
        for (const char* f :
             {"/service.db", "/service.db-wal", "/service.db-shm", "/service.db.pinkey"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
};

// Built at the first input and kept for the whole run, so data stored by one query is still there
// for later inputs.
Services& Instance() {
    static Services s;
    return s;
}

void Check(const std::string& reply) {
    if (reply.rfind("<RES>", 0) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> params;
    size_t start = 0;
    // The test is <= so that an empty last part counts too: "a=1&" has size 4, start becomes 4
    // after the first pair, and a second pair of two empty strings follows. Empty input gives one
    // such pair.
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        if (amp == std::string::npos) amp = text.size();
        const std::string part = text.substr(start, amp - start);
        const size_t eq = part.find('=');
        // Only the first '=' splits, so "a=b=c" gives "a" and "b=c". Without one, the whole part
        // is the name and the value is empty.
        params.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
        start = amp + 1;
    }
    Services& s = Instance();
    const service::Query q(params, "127.0.0.1");
    Check(s.lobby->Handle(q));
    Check(s.lookup->Handle(q));
    Check(s.key->Handle(q));
    Check(s.vm->Handle(q));
    return 0;
}
