#pragma once
#include <string>
#include <vector>

class CSIPMessage;

// The one call of a dial-out session and the texts it sends, in the
// gateway's dialect (User-Agent "Tovira/2.1", no display names, the PIN as
// the caller's user part in From and Contact), with what a standard SIP
// gateway needs beside it: a Via branch per transaction, Max-Forwards, a
// From tag, an ACK to every final answer and the request's Vias in each
// answer. Every line ends with CR LF.
struct CDialOutCall {
    std::string gatewayUser;
    std::string gatewayHost;
    int gatewayPort = 5060;
    std::string pin;
    bool tcp = false;
    std::string ownAddress;  // in Via, From and Contact
    int ownPort = 0;         // in From and Contact
    int viaPort = 0;
    std::string callId;
    int cseq = 1;
    std::string fromTag;  // "tag=..."
    std::string inviteBranch;
    std::string sdpAddress;  // the media session's public address
    int sdpPort = 0;
    // The 200 OK's From, To and Call-ID lines: the dialog's, for ACK and BYE.
    std::string dialogFrom, dialogTo, dialogCallId;

    // A fresh Call-ID, From tag and INVITE branch, CSeq 1.
    void Begin();
    std::string Invite() const;
    // The ACK of the 200 OK (its lines kept as the dialog's).
    std::string AckOk(const CSIPMessage& ok);
    // The ACK of a 3xx-6xx answer: the INVITE's transaction.
    std::string AckRefusal(const CSIPMessage& refusal) const;
    // Increments the CSeq first.
    std::string Bye();
    // The answer to the gateway's BYE or OPTIONS.
    static std::string Ok(const CSIPMessage& request);

private:
    std::string Via(const std::string& branch) const;
    std::string Contact() const;
};
