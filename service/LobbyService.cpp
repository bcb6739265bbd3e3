/*
 * Turns one lobby query into one tagged reply. Sign-in, registration and the PIN data branch off
 * first with checks of their own; the other commands share a gate that checks the identity and the
 * access ID and obtains the next one, then hands over to a handler here, in the account commands
 * or in the buddy commands. Handlers behind the gate therefore get a uid whose access was already
 * checked. The session state lives in presence, reached through the shared context, and that is
 * what links one query to the next.
 */
#include "service/LobbyService.h"

#include <algorithm>
#include <cstdio>

#include "lobbyscrambler/LobbyScrambler.h"
#include "service/AccessRefusal.h"
#include "service/ErrorText.h"
#include "service/Query.h"
#include "service/QueryRules.h"
#include "service/ServiceContext.h"

namespace service {
namespace rules = query_rules;
using namespace lobby_error;

namespace {

// -1 marks an unknown word, since 0 is the valid number for offline.
int StatusNumber(const std::string& act) {
    if (act == "ON") return 1;
    if (act == "BS") return 5;
    if (act == "AW") return 6;
    if (act == "OF") return 0;
    return -1;
}

}  // namespace

std::string LobbyService::Handle(const Query& q) {
    try {
        return Dispatch(q).Text();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovira-service: lobby command failed: %s\n", e.what());
        return TaggedReply::Ng(kSystem).Text();
    }
}

TaggedReply LobbyService::Dispatch(const Query& q) {
    if (q.Malformed()) return TaggedReply::Ng(kBadRequest);
    const std::string& md = q.Get("MD");
    if (md == "AUT") return SignIn(q);
    if (md == "ADD") return m_accounts.Register(q);
    if (md == "pininfoe") return PinInfo(q);
    // An unknown command is refused here, before presence is asked about its access ID.
    static const char* const guarded[] = {"STS", "ALV", "SLF", "UPD", "DEL", "ADR", "HIS", "NAT"};
    if (std::find(std::begin(guarded), std::end(guarded), md) == std::end(guarded))
        return TaggedReply::Ng(kBadRequest);

    if (const int err = IdentityError(q)) return TaggedReply::Ng(err);
    const std::string& uid = q.Get("UID");
    std::string nextAid;
    if (const int err = AccessRefusal(m_ctx.presence.Use(uid, q.Get("AID"), &nextAid)))
        return TaggedReply::Ng(err);

    // Each name in guarded needs a branch below; without one the command would get this reply
    // after its access ID had been accepted.
    TaggedReply reply = TaggedReply::Ng(kBadRequest);
    if (md == "STS")
        reply = Status(q, uid);
    else if (md == "ALV")
        reply = KeepAlive(q, uid);
    else if (md == "SLF")
        reply = m_accounts.Self(uid);
    else if (md == "UPD")
        reply = m_accounts.Update(q, uid);
    else if (md == "DEL")
        reply = m_accounts.Delete(q, uid);
    else if (md == "ADR")
        reply = m_buddies.AddressBook(q, uid);
    else if (md == "HIS")
        reply = m_buddies.History(q, uid);
    else if (md == "NAT")
        reply = Nat(q, uid);
    // A sign-out or a deleted account ends the session: no access ID for a
    // next command.
    const bool ended = reply.IsOk() && ((md == "STS" && q.Get("ACT") == "OF") || md == "DEL");
    // A refused command gets the next access ID too, so a client can correct its query and go on
    // without a new sign-in.
    return ended ? reply : reply.Add("AID", nextAid);
}

TaggedReply LobbyService::SignIn(const Query& q) {
    const std::string& uid = q.Get("UID");
    if (!rules::IsTNumber(uid)) return TaggedReply::Ng(kUid);
    if (!rules::IsScrambled(q.Get("PWD"), 30)) return TaggedReply::Ng(kPwd);
    if (!rules::IsSoftwareId(q.Get("SID"))) return TaggedReply::Ng(kSid);
    if (!rules::IsIPv4(q.Get("IPA"))) return TaggedReply::Ng(kIpa);
    PresenceView view;
    int* ports[] = {&view.tc1, &view.tc2, &view.ud1, &view.ud2};
    const char* names[] = {"TC1", "TC2", "UD1", "UD2"};
    // A port left out stays 0; one that is sent must be a number from 0 to 65535. TC1=5060 alone
    // gives tc1 5060 and 0 for the other three.
    for (int i = 0; i < 4; ++i) {
        long v = 0;
        if (q.Has(names[i]) && !rules::ParseInt(q.Get(names[i]), 0, 65535, v))
            return TaggedReply::Ng(kBadRequest);
        *ports[i] = static_cast<int>(v);
    }
    // An address that guessed wrong too often waits, whatever it sends now.
    if (m_ctx.wrongPasswords.Exhausted(q.RemoteAddress())) return TaggedReply::Ng(kTooMany);
    // Descrambling works with the T-number, hence the UID check comes first. An empty result takes
    // the same path as an unknown T-number.
    const std::string pwd = lobbyscrambler::Descramble(uid, q.Get("PWD"));
    const auto account = m_ctx.accounts.Find(uid);
    // The same digest work whether the T-number exists or not: the time of
    // the refusal tells nothing.
    const bool verified = !pwd.empty() && account ? PasswordHasher::Verify(pwd, account->pwdHash)
                                                  : m_ctx.hasher.VerifyNothing(pwd);
    if (!verified) {
        // Counted by sender address rather than T-number, matching the Exhausted check above.
        m_ctx.wrongPasswords.Note(q.RemoteAddress());
        return TaggedReply::Ng(kBadLogin);
    }

    view.sts = 1;
    // localIp is what the client says of itself; globalIp is where the query came from, and goes
    // back to it as IPA.
    view.localIp = q.Get("IPA");
    view.globalIp = q.RemoteAddress();
    view.remoteAddress = q.RemoteAddress();
    const std::string aid = m_ctx.presence.SignIn(uid, view);

    TaggedReply r = TaggedReply::Ok();
    r.Add("AID", aid).Add("UID", uid).Add("NIC", account->nic).Add("IPA", q.RemoteAddress());
    if (const std::string mil = lobbyscrambler::Scramble(uid, account->mil); !mil.empty())
        r.Add("MIL", mil);
    if (const std::string ntf = m_ctx.board.Get("notice"); !ntf.empty()) r.Add("NTF", ntf);
    r.AddBlock("MIR", 1, TaggedReply::Element("MIR1", m_ctx.config.LobbyUrl()));
    const auto ads = m_ctx.board.Ads();
    std::string adv;
    // Names count from 1: two ads give ADV1 and ADV2, and none gives an empty block with count 0.
    for (size_t i = 0; i < ads.size(); ++i)
        adv += TaggedReply::Element("ADV" + std::to_string(i + 1), ads[i]);
    r.AddBlock("ADV", static_cast<int>(ads.size()), adv);
    // A value on the board wins over the configuration, here and for SPG below.
    const std::string vms = m_ctx.board.Get("vms").empty() ? m_ctx.config.VoiceMailSipAddress()
                                                           : m_ctx.board.Get("vms");
    if (!vms.empty()) r.Add("VMS", vms);
    const std::string spg =
        m_ctx.board.Get("spg").empty() ? m_ctx.config.sipProxy : m_ctx.board.Get("spg");
    if (const std::string spp = m_ctx.board.Get("spp"); !spp.empty()) r.Add("SPP", spp);
    if (!spg.empty()) r.Add("SPG", spg);
    return r;
}

TaggedReply LobbyService::Status(const Query& q, const std::string& uid) {
    const std::string& act = q.Get("ACT");
    if (act.empty()) return TaggedReply::Ng(kAct);
    const int sts = StatusNumber(act);
    if (sts < 0) return TaggedReply::Ng(kBadAct);
    // Checked before the sign-out too, so a bad IPA leaves the status unchanged.
    if (!q.Get("IPA").empty() && !rules::IsIPv4(q.Get("IPA"))) return TaggedReply::Ng(kIpa);
    // Offline is the client's sign-out: every access ID of the session ends.
    if (sts == 0)
        m_ctx.presence.SignOut(uid);
    else
        m_ctx.presence.SetStatus(uid, sts, q.Get("IPA"));
    // SIP registration through the proxy is offered when the service has one.
    const bool proxy = !m_ctx.config.sipProxy.empty() || !m_ctx.board.Get("spg").empty();
    return TaggedReply::Ok().Add("SIPREGISTER", proxy ? "OK" : "NG");
}

TaggedReply LobbyService::KeepAlive(const Query& q, const std::string& uid) {
    // IPA is optional; without it the command only renews the access ID through Dispatch.
    if (!q.Get("IPA").empty()) {
        if (!rules::IsIPv4(q.Get("IPA"))) return TaggedReply::Ng(kIpa);
        m_ctx.presence.SetLocalIp(uid, q.Get("IPA"));
    }
    return TaggedReply::Ok();
}

TaggedReply LobbyService::Nat(const Query& q, const std::string& uid) {
    const std::string& act = q.Get("ACT");
    if (act.empty()) return TaggedReply::Ng(kAct);
    if (act == "ADRGET") return m_buddies.BuddyNat(q, uid);
    if (act != "AUT") return TaggedReply::Ng(kBadAct);
    const std::string& nat = q.Get("NAT");
    // With the length fixed at 3, text order equals number order: 007 passes, 010 is above the
    // range and 7 is too short.
    if (nat.size() != 3 || nat < "000" || nat > "009" ||
        nat.find_first_not_of("0123456789") != std::string::npos)
        return TaggedReply::Ng(kBadRequest);
    const std::string& exa = q.Get("EXA");
    if (!exa.empty() && !rules::IsHostName(exa, 40)) return TaggedReply::Ng(kBadRequest);
    long exp = -1;
    if (!rules::ParseInt(q.Get("EXP"), -1, 65535, exp)) return TaggedReply::Ng(kBadRequest);
    if (q.Has("VER") && !rules::IsSafeText(q.Get("VER"), 8)) return TaggedReply::Ng(kBadRequest);
    m_ctx.presence.SetNat(uid, nat, exa, static_cast<int>(exp));
    return TaggedReply::Ok();
}

TaggedReply LobbyService::PinInfo(const Query& q) {
    // Dispatch sends this command here before its gate, so identity and access ID are checked in
    // this method, and the reply carries no next AID.
    if (const int err = IdentityError(q)) return TaggedReply::Ng(err);
    const std::string& uid = q.Get("UID");
    // The PIN goes out only enciphered under the key the key server handed
    // this session, and each key serves one answer.
    std::string key;
    if (const int err = AccessRefusal(m_ctx.presence.TakePinKey(uid, q.Get("AID"), &key)))
        return TaggedReply::Ng(err);
    // The access ID was good but no key is waiting: none was issued, or an earlier answer took it.
    if (key.empty()) {
        // A digest no PIN has, and no PIN: a client holding a key from an
        // earlier answer finds it does not decipher and asks for a fresh one.
        return TaggedReply::Ng(kNotProcessed).Add("PINE", "").Add("MD5PIN", std::string(32, '0'));
    }
    const auto account = m_ctx.accounts.Find(uid);
    if (!account || account->pinSealed.empty()) return TaggedReply::Ng(kNotProcessed);
    const auto pin = m_ctx.pins.Unseal(account->pinSealed);
    // A stored PIN that cannot be opened is the service's failure, not the client's, so the code
    // differs from that for a missing PIN.
    if (!pin) return TaggedReply::Ng(kSystem);
    const std::string pine = PinVault::EncipherPin(*pin, key);
    if (pine.empty()) return TaggedReply::Ng(kSystem);
    // MD5PIN is the digest of the plain PIN, against which a client can compare what it deciphers
    // from PINE.
    return TaggedReply::Ok().Add("PINE", pine).Add("MD5PIN", PinVault::Md5Hex(*pin));
}

}  // namespace service
