#pragma once
#include <string>
#include <vector>

// The fields of the one dialog a session handles, as the message builders
// read them. On the callee side fromLine, toLine and callIdLine are copies
// of the received INVITE's lines.
struct CSIPCall {
    std::string peerUser;
    std::string peerHost;
    int peerPort = 5060;
    std::string requestHost;
    std::string peerDisplay;
    std::string ownUser;
    std::string ownDisplay;
    std::string ownDomain;
    std::string ownIp;
    int ownPort = 0;
    std::string sdpIp;
    int rtpPort = 0;
    std::string callId;
    int cseq = 1;
    std::string fromLine;
    std::string toLine;
    std::string callIdLine;
    // Own tag, "tag=" and random hex: the caller's in From, the callee's in
    // To from the INVITE's arrival on.
    std::string localTag;
    bool toTagged = false;
    // The transport named in Via and Contact: "UDP" or "TCP".
    std::string transport = "UDP";
    // The INVITE's branch: its retransmissions, its CANCEL and the ACK of a
    // failure share it.
    std::string inviteBranch;
    // The dialog: the peer's Contact URI and the route set, each route as
    // "<uri>" in the order the Route lines go out.
    std::string remoteTarget;
    std::vector<std::string> routeSet;
    // The received INVITE's CSeq line, for the callee's 180 and 603.
    std::string inviteCSeqLine;
    // The caller's SDP address and top-Via host, which decide the
    // callee's own addresses in each 200 OK.
    std::string inviteSdpIp;
    std::string inviteViaHost;
    std::vector<std::string> viaList;
    std::vector<std::string> routeList;
    int isCallee = 0;
    std::string peerAgent;
};
