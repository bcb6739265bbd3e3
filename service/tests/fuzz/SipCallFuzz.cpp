// Fuzzes the SIP side of the gateway and voice-mail servers with arbitrary
// datagrams from two senders on a clock that moves with the input: the
// reader, the transactions, the answers and the server's own BYE. A call
// to "723" is taken (the gateway's telephone), anything else refused.
// Nothing may crash; the server is not started, so nothing is sent.
#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <string>

#include "service/GatewayCall.h"
#include "service/SipCallServer.h"

namespace {

class FuzzPolicy : public service::SipCallServer::Policy {
public:
    service::SipCallServer::Admission Admit(const CSIPMessage&, const std::string& userPart, bool,
                                            const std::string&, int64_t nowMs) override {
        if (userPart != "723")
            return service::SipCallServer::Admission::Refuse(403, "Forbidden", "fuzz");
        service::SipCallServer::Admission a;
        auto call = std::make_unique<service::GatewayCall>(true, "",
                                                           service::GatewayCall::Options{}, nowMs);
        if (!call->OpenMedia("127.0.0.1", nullptr))
            return service::SipCallServer::Admission::Refuse(500, "X", "");
        a.account = "fuzz";
        a.media = std::move(call);
        return a;
    }
};

int64_t g_now = 1'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzPolicy policy;
    static service::SipCallServer server(policy, [] {
        service::SipCallServer::Options o;
        o.log = false;
        o.proxyAddress = "127.0.0.2:5060";
        return o;
    }());
    if (size == 0) return 0;
    // First byte: the sender (127.0.0.1 or the proxy's 127.0.0.2) and how
    // far the clock moves (in 250 ms steps).
    g_now += (data[0] >> 1) * 250;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + (data[0] & 1));
    from.sin_port = htons(5060);
    server.InjectDatagram(std::string(reinterpret_cast<const char*>(data + 1), size - 1), from,
                          g_now);
    return 0;
}
