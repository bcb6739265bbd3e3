/*
 * Builds the proxy's configuration as one string, setting the struct's addresses, ports and module
 * directory into otherwise fixed text. The routing script inside handles a request in stages: the
 * hop limit first, then requests within a dialog, then CANCEL, and last the requests that open
 * something new. A stage that deals with a request ends in exit, so later lines see only what is
 * left.
 */
#include "service/KamailioConfig.h"

namespace service {

std::string KamailioConfig::Text() const {
    const std::string hostPort = address + ":" + std::to_string(port);
    const std::string gateway = gatewayHost + ":" + std::to_string(gatewayPort);
    // A new request loses the Route headers it brought before record_route adds the proxy's own
    // entry, so a sender cannot choose the path. For +8150 the script sets only $du, the next hop,
    // and the request URI keeps the number. The own-address test is the else branch: a number at
    // the proxy's address goes to the gateway, while a name there gets 404 instead of being
    // relayed back to the proxy itself.
    return "#!KAMAILIO\n"
           "# Written by tovira-service lab; changes are lost at the next start.\n"
           "debug=2\n"
           "log_stderror=yes\n"
           "children=2\n"
           "tcp_children=2\n"
           "disable_sctp=yes\n"
           "auto_aliases=no\n"
           "listen=udp:" +
           hostPort +
           "\n"
           "listen=tcp:" +
           hostPort +
           "\n"
           "alias=\"" +
           hostPort +
           "\"\n"
           "mpath=\"" +
           moduleDir +
           "/\"\n"
           "loadmodule \"tm.so\"\n"
           "loadmodule \"sl.so\"\n"
           "loadmodule \"rr.so\"\n"
           "loadmodule \"maxfwd.so\"\n"
           "loadmodule \"pv.so\"\n"
           "loadmodule \"textops.so\"\n"
           "loadmodule \"siputils.so\"\n"
           "loadmodule \"xlog.so\"\n"
           "modparam(\"rr\", \"enable_full_lr\", 1)\n"
           "\n"
           "request_route {\n"
           "    if (!mf_process_maxfwd_header(\"10\")) {\n"
           "        sl_send_reply(\"483\", \"Too Many Hops\");\n"
           "        exit;\n"
           "    }\n"
           "    if (has_totag()) {\n"
           "        # In a dialog: its Route set, else (a client that keeps\n"
           "        # none) the request URI; an ACK of nothing is dropped.\n"
           "        if (!loose_route() && is_method(\"ACK\") && !t_check_trans()) exit;\n"
           "        t_relay();\n"
           "        exit;\n"
           "    }\n"
           "    if (is_method(\"CANCEL\")) {\n"
           "        if (t_check_trans()) t_relay();\n"
           "        exit;\n"
           "    }\n"
           "    t_check_trans();\n"
           "    remove_hf(\"Route\");\n"
           "    if (is_method(\"INVITE|SUBSCRIBE\")) record_route();\n"
           "    if ($rU =~ \"^[+][0-9]+$\") {\n"
           "        xlog(\"L_INFO\", \"telephone call $rU from $fu to the gateway\\n\");\n"
           "        $du = \"sip:" +
           gateway +
           "\";\n"
           "    } else if (uri == myself) {\n"
           "        sl_send_reply(\"404\", \"Not Found\");\n"
           "        exit;\n"
           "    }\n"
           "    if (!t_relay()) sl_reply_error();\n"
           "}\n";
}

}  // namespace service
