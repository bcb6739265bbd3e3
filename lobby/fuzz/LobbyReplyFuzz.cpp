// Any reply, of any size or shape, goes through the tag reader and every
// parser of lobby replies without a crash or an over-read, and the indexed
// reader reads what the plain one reads.
#include <Lobby.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "httptext/TaggedReply.h"
#include "httptext/TaggedText.h"

// CLobby names this class as a friend, which lets the fuzz target run its private reply parsers
// without sending a command first.
class CLobbyProbe {
public:
    static void Parse(CLobby& lobby, const std::string& reply) {
        // Set first because UpdateVmsInfo reads the stored last reply, not an argument.
        lobby.m_strReply = reply;
        lobby.UpdateMirrorUrl();
        lobby.ParseAddressData(reply);
        (void)lobby.GetErrorNoFromResMsg(reply);
        lobby.UpdateAdList();
        lobby.UpdateSipInfo();
        lobby.UpdateVmsInfo();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (const char* tag : {"RES", "ERR", "AID", "USR", "USR1", "MIR", "VMD", "ADV", "STS"}) {
        size_t end = 0;
        (void)httptext::GetTagValue(reply, tag, 0, &end);
        (void)httptext::GetTagValue(reply, tag, end);
        (void)httptext::GetTagValue(reply, tag, size + 5);
        (void)httptext::LeadingNumber(httptext::GetTagAttr(reply, tag, "CNT"));
    }
    (void)httptext::UrlEncodeValue(reply);

    const httptext::CTaggedReply indexed(reply);
    for (const char* tag : {"USR", "USR1", "UID", "ADV1"}) {
        size_t end = 0;
        const std::string plain = httptext::GetTagValue(reply, tag, 0, &end);
        bool found = false;
        const auto span = indexed.Element(tag, indexed.Whole(), &found);
        // A nonzero end serves as the plain reader's found sign; a disagreement on that or on the
        // text stops the run.
        if (found != (end != 0) || indexed.TextOf(span) != plain) __builtin_trap();
        if (!found) continue;
        for (const char* inner : {"UID", "USR1", "NIC"}) {
            // The indexed reader searches within the span, the plain one within the text already
            // cut out, and both must give the same inner value.
            if (indexed.Value(inner, span) != httptext::GetTagValue(plain, inner)) __builtin_trap();
        }
    }

    CUserData user;
    user.m_strSection = "Fuzz";
    // c_str() ends at the first zero byte, so the parsers given it see only the input before that
    // byte.
    user.Parse(reply.c_str());
    CVms vms;
    vms.ParseVmsData(reply.c_str());
    // Runs from -1 up to the count itself, so the indexes just outside both ends are tried too.
    for (int i = -1; i <= vms.GetVmsCount(); ++i) vms.SetVMSItemFlag(i, 1);

    CLobby lobby;
    // user is declared before lobby and so destroyed after it, as the lent pointer needs.
    lobby.SetUserData(&user);
    CLobbyProbe::Parse(lobby, reply);
    // Index 16 is the last of the 17 characters in szUID.
    for (int i = 0; i < lobby.GetAddressCnt(); ++i) (void)lobby.GetAddressData(i)->szUID[16];
    return 0;
}
