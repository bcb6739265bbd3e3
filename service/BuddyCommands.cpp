/*
 * Answers address book, history and NAT queries on behalf of the user uid. The handlers check
 * parameters as they go and return Ng with the number of the first problem; otherwise they work on
 * the stores and reply with numbered elements and their count. Entry gives LST, ADD and GET the
 * same form of a buddy, joining the stored names with the current presence.
 */
#include "service/BuddyCommands.h"

#include <cctype>

#include "service/ErrorText.h"
#include "service/Query.h"
#include "service/QueryRules.h"
#include "service/ServiceContext.h"

namespace service {
namespace rules = query_rules;
using namespace lobby_error;

namespace {
// The client cuts the encoded group name to 80 characters, which may end it
// inside a character: the lead bytes of a multi-byte character, perhaps
// followed by the undecoded rest of its next escape ("%8"). Such a tail is
// dropped; a group name that is otherwise whole is taken as it is.
std::string DropCutTail(std::string s) {
    // Works on a copy, since a % at the end proves nothing by itself. For the name 50% the copy
    // becomes 50, whose last byte is a whole character, so s is returned with its % in place.
    std::string t = s;
    if (const size_t pct = t.rfind('%');
        pct != std::string::npos && t.size() - pct <= 2 &&
        (pct + 1 == t.size() || std::isxdigit(static_cast<unsigned char>(t[pct + 1]))))
        t.resize(pct);
    // Counts the continuation bytes (10xxxxxx) at the end, at most 3, as many as the longest UTF-8
    // character has.
    size_t cont = 0;
    while (cont < 3 && cont < t.size() &&
           (static_cast<unsigned char>(t[t.size() - 1 - cont]) & 0xC0) == 0x80)
        ++cont;
    // Empty, or continuation bytes only: there is no lead byte to judge by.
    if (cont == t.size()) return s;
    const auto lead = static_cast<unsigned char>(t[t.size() - 1 - cont]);
    // The lead byte tells the full length of the character. For the bytes E3 81 followed by %8,
    // the copy ends in E3 81: cont is 1 and want is 3, more than the 2 bytes present, so these are
    // dropped along with the %8.
    const size_t want = (lead & 0xE0) == 0xC0   ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 1;
    if (want > cont + 1) {
        t.resize(t.size() - 1 - cont);
        return t;
    }
    return s;
}

constexpr size_t kMaxGroupBytes = 80;  // the client sends at most 80 encoded characters

// Numbers the entries from 1: tag USR with two entries gives USR1 and USR2. Without entries the
// result is empty.
std::string NumberedBlock(const std::string& tag, const std::vector<std::string>& entries) {
    std::string inner;
    for (size_t i = 0; i < entries.size(); ++i)
        inner += TaggedReply::Element(tag + std::to_string(i + 1), entries[i]);
    return inner;
}
}  // namespace

std::string BuddyCommands::Entry(const std::string& buddy, const std::string& gnm,
                                 const std::string& nick, bool presence) {
    // Without presence the view keeps its defaults and the mailbox is not asked, so the entry
    // shows nothing of the real state.
    PresenceView p = presence ? m_ctx.presence.View(buddy) : PresenceView{};
    // An offline buddy whose voice mailbox is on is reached there (status 8).
    if (presence && p.sts == 0 && m_ctx.voiceMails.BoxOn(buddy)) p.sts = 8;
    // The name the list's owner gave the buddy comes first, then the nickname of the buddy's
    // account; with neither, NIC is empty.
    std::string nic = nick;
    if (nic.empty())
        if (const auto a = m_ctx.accounts.Find(buddy)) nic = a->nic;
    using E = TaggedReply;
    return E::Element("UID", buddy) + E::Element("GNM", gnm) + E::Element("NIC", nic) +
           E::Element("LIP", p.localIp) + E::Element("GIP", p.globalIp) +
           E::Element("STS", std::to_string(p.sts)) + E::Element("TC1", std::to_string(p.tc1)) +
           E::Element("TC2", std::to_string(p.tc2)) + E::Element("UD1", std::to_string(p.ud1)) +
           E::Element("UD2", std::to_string(p.ud2));
}

TaggedReply BuddyCommands::AddressBook(const Query& q, const std::string& uid) {
    const std::string& act = q.Get("ACT");
    if (act.empty()) return TaggedReply::Ng(kAct);
    // Handled before the FID check because a list request names no buddy.
    if (act == "LST") {
        std::vector<std::string> entries;
        for (const auto& b : m_ctx.buddies.List(uid))
            entries.push_back(Entry(b.buddy, b.gnm, b.nic));
        return TaggedReply::Ok().AddBlock("USR", static_cast<int>(entries.size()),
                                          NumberedBlock("USR", entries));
    }
    if (act != "GET" && act != "ADD" && act != "DEL") return TaggedReply::Ng(kBadAct);
    const std::string& fid = q.Get("FID");
    if (!rules::IsTNumber(fid)) return TaggedReply::Ng(kFid);
    if (!q.Get("IPA").empty() && !rules::IsIPv4(q.Get("IPA"))) return TaggedReply::Ng(kIpa);
    if (act == "DEL") {
        if (!m_ctx.buddies.Remove(uid, fid)) return TaggedReply::Ng(kNotABuddy);
        return TaggedReply::Ok();
    }
    if (act == "ADD") {
        if (fid == uid) return TaggedReply::Ng(kBuddyIsSelf);
        // The tail goes before the checks, so the name is judged in the form that is stored. A
        // name that was nothing but a cut character becomes empty and is refused.
        const std::string gnm = DropCutTail(q.Get("GNM"));
        const std::string& nic = q.Get("NIC");
        if (gnm.empty() || !rules::IsSafeText(gnm, kMaxGroupBytes))
            return TaggedReply::Ng(kBuddyAddFailed);
        if (!rules::IsSafeText(nic, 64)) return TaggedReply::Ng(kNic);
        if (!m_ctx.accounts.Exists(fid)) return TaggedReply::Ng(kNoSuchUser);
        if (!m_ctx.buddies.Add(uid, {fid, gnm, nic})) return TaggedReply::Ng(kBuddyExists);
        return TaggedReply::Ok().AddBlock("USR", 1,
                                          TaggedReply::Element("USR1", Entry(fid, gnm, nic)));
    }
    // GET: any existing user may be looked up, in the same reply form, but
    // status and addresses are for the asker's own buddies only: anyone
    // else reads as offline.
    if (!m_ctx.accounts.Exists(fid)) return TaggedReply::Ng(kNoSuchUser);
    // Empty when fid is not in the asker's list; has_value() then hands Entry false for presence.
    const auto b = m_ctx.buddies.Find(uid, fid);
    return TaggedReply::Ok().AddBlock(
        "USR", 1,
        TaggedReply::Element("USR1", Entry(fid, b ? b->gnm : "", b ? b->nic : "", b.has_value())));
}

TaggedReply BuddyCommands::History(const Query& q, const std::string& uid) {
    const std::string& act = q.Get("ACT");
    if (act.empty()) return TaggedReply::Ng(kAct);
    const std::string& fid = q.Get("FID");
    if (act == "PUT") {
        if (!rules::IsTNumber(fid)) return TaggedReply::Ng(kFid);
        m_ctx.history.Add(uid, fid, m_ctx.config.historyPerUser);
        return TaggedReply::Ok();
    }
    if (act != "GET") return TaggedReply::Ng(kBadAct);
    // PUT needs an FID, while GET may leave it out; an empty one is passed on to List as it is.
    if (!fid.empty() && !rules::IsTNumber(fid)) return TaggedReply::Ng(kFid);
    std::vector<std::string> entries;
    for (const auto& h : m_ctx.history.List(uid, fid, 50)) {
        // The nickname is looked up at the time of the query, not taken from the history entry. If
        // the account no longer exists, the entry stays and its NIC is empty.
        const auto a = m_ctx.accounts.Find(h.fid);
        entries.push_back(TaggedReply::Element("FID", h.fid) +
                          TaggedReply::Element("NIC", a ? a->nic : "") +
                          TaggedReply::Element("DATE", h.date));
    }
    return TaggedReply::Ok().AddBlock("HIS", static_cast<int>(entries.size()),
                                      NumberedBlock("HIS", entries));
}

// Has three outcomes: an error for a malformed or unknown FID, an Ok reply with count 0 when there
// is no NAT report, or a single USR1 entry.
TaggedReply BuddyCommands::BuddyNat(const Query& q, const std::string& /*uid*/) {
    const std::string& fid = q.Get("FID");
    if (!rules::IsTNumber(fid)) return TaggedReply::Ng(kFid);
    if (!m_ctx.accounts.Exists(fid)) return TaggedReply::Ng(kNoSuchUser);
    const PresenceView p = m_ctx.presence.View(fid);
    // Offline, or never reported: no entry, and the caller treats the
    // buddy's NAT as unknown.
    if (p.nat.empty()) return TaggedReply::Ok().AddBlock("USR", 0, "");
    const std::string entry =
        TaggedReply::Element("UID", fid) + TaggedReply::Element("NAT", p.nat) +
        TaggedReply::Element("EXA", p.exa) + TaggedReply::Element("EXP", std::to_string(p.exp));
    return TaggedReply::Ok().AddBlock("USR", 1, TaggedReply::Element("USR1", entry));
}

}  // namespace service
