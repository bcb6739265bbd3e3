/*
 * Carries out the account requests: register, update, delete and reading back one's own data.
 * Register and Update share ReadFields, which is given the key that descrambles the mail address
 * and telephone number: a common registration key for a new account, the T-number for an existing
 * one. Passwords sent by the client are scrambled with the T-number. A scrambled value of the
 * wrong form becomes an empty string, which the callers refuse.
 */
#include "service/AccountCommands.h"

#include "lobbyscrambler/LobbyScrambler.h"
#include "service/ErrorText.h"
#include "service/Query.h"
#include "service/QueryRules.h"
#include "service/RandomText.h"
#include "service/ServiceContext.h"

namespace service {
namespace rules = query_rules;
using namespace lobby_error;

namespace {

// The longest password the client can send: its scrambled form (one check
// character more) must fit in 30 characters.
constexpr size_t kMaxPassword = 29;

// An absent parameter counts as success and leaves out untouched, so Update keeps the stored
// value. The callers' limits end at 9999, so the narrowing to int loses nothing.
bool ReadNumber(const Query& q, const char* name, long lo, long hi, int& out) {
    if (!q.Has(name)) return true;
    long v = 0;
    if (!rules::ParseInt(q.Get(name), lo, hi, v)) return false;
    out = static_cast<int>(v);
    return true;
}

bool ReadText(const Query& q, const char* name, size_t max, std::string& out) {
    if (!q.Has(name)) return true;
    if (!rules::IsSafeText(q.Get(name), max)) return false;
    out = q.Get(name);
    return true;
}

// Empty is refused, so a sent TEL cannot clear the number. For example +1(23)45-6 passes, while a
// space or a letter fails.
bool IsTelephone(const std::string& s) {
    return !s.empty() && s.size() <= 64 &&
           s.find_first_not_of("0123456789+-()*#") == std::string::npos;
}

// A password parameter in clear: the client scrambles it with the T-number.
std::string DescrambledPassword(const Query& q, const char* name, const std::string& uid) {
    const std::string& wire = q.Get(name);
    // An empty result stands for a missing or malformed password, so callers must test for it
    // before they hash or compare.
    return rules::IsScrambled(wire, kMaxPassword + 1) ? lobbyscrambler::Descramble(uid, wire) : "";
}

std::string ScrambleForReply(const std::string& key, const std::string& text) {
    return text.empty() ? std::string() : lobbyscrambler::Scramble(key, text);
}

}  // namespace

int AccountCommands::ReadFields(const Query& q, const std::string& key, Account& account) {
    // Works on a copy so that a refused request changes nothing: NIC=abc with SEX=3 returns kSex,
    // and the caller's nic stays as it was.
    Account a = account;
    if (q.Has("MIL")) {
        const std::string& wire = q.Get("MIL");
        // The limit of 129 is 128 characters plus the one check character; TEL uses 65 in the same
        // way, matching the 64 that IsTelephone allows.
        const std::string mil =
            rules::IsScrambled(wire, 129) ? lobbyscrambler::Descramble(key, wire) : "";
        if (!rules::IsMailAddress(mil)) return kMil;
        a.mil = mil;
    }
    if (q.Has("TEL")) {
        const std::string& wire = q.Get("TEL");
        const std::string tel =
            rules::IsScrambled(wire, 65) ? lobbyscrambler::Descramble(key, wire) : "";
        if (!IsTelephone(tel)) return kBadRequest;
        a.tel = tel;
    }
    if (!ReadNumber(q, "CCD", 0, 999, a.ccd)) return kCcd;
    // Unlike the other text fields, NIC has an extra test that refuses it when sent empty.
    if (!ReadText(q, "NIC", 64, a.nic) || (q.Has("NIC") && a.nic.empty())) return kNic;
    if (!ReadText(q, "GID", 16, a.gid)) return kGid;
    if (q.Has("SID") && !rules::IsSoftwareId(q.Get("SID"))) return kSid;
    if (q.Has("SID")) a.sid = q.Get("SID");
    if (!ReadText(q, "LNM", 64, a.lnm)) return kLnm;
    if (!ReadText(q, "FNM", 64, a.fnm)) return kFnm;
    if (!ReadNumber(q, "SEX", 0, 2, a.sex)) return kSex;
    if (!ReadNumber(q, "BLD", 0, 4, a.bld)) return kBld;
    if (!ReadNumber(q, "JOB", 0, 9999, a.job)) return kJob;
    if (!ReadNumber(q, "ITR", 0, 9999, a.itr)) return kItr;
    if (q.Has("BTH")) {
        if (!rules::IsDate(q.Get("BTH"))) return kBth;
        a.bth = q.Get("BTH");
    }
    if (!ReadText(q, "ZIP", 16, a.zip)) return kZip;
    account = a;
    return 0;
}

TaggedReply AccountCommands::Register(const Query& q) {
    // Each new account costs a digest, a row and an outbox file.
    if (!m_ctx.registrations.Take(q.RemoteAddress())) return TaggedReply::Ng(kTooMany);
    if (!rules::IsSoftwareId(q.Get("SID"))) return TaggedReply::Ng(kSid);
    Account a;
    const std::string& uid = q.Get("UID");
    // With no UID or with AUTO, a.uid is still empty when it reaches Add; the welcome mail and the
    // reply use a.uid as it stands after Add.
    if (!uid.empty() && uid != "AUTO") {
        if (!rules::IsTNumber(uid)) return TaggedReply::Ng(kUid);
        a.uid = uid;
    }
    // The software ID is the first SID of the query; the account's own SID
    // field, when sent, is the second and is not kept apart by the client.
    if (const int err = ReadFields(q, lobbyscrambler::RegistrationKey(), a))
        return TaggedReply::Ng(err);
    if (a.mil.empty()) return TaggedReply::Ng(kMil);
    if (a.nic.empty()) return TaggedReply::Ng(kNic);
    // The look-alikes l, o, I, O, 0 and 1 are left out of the alphabet. The clear text is handed
    // only to the welcome mail, while the account row gets the digest.
    const std::string password =
        RandomText(10, "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    a.pwdHash = m_ctx.hasher.Hash(password);
    switch (m_ctx.accounts.Add(a)) {
        case AccountStore::Result::UidTaken:
            return TaggedReply::Ng(kUidTaken);
        case AccountStore::Result::MailTaken:
            return TaggedReply::Ng(kMailTaken);
        default:
            break;
    }
    if (!m_ctx.outbox.WriteWelcome(a.mil, a.uid, password)) {
        // Without the mail nobody can ever sign in: take the account back.
        m_ctx.accounts.Delete(a.uid);
        return TaggedReply::Ng(kNotProcessed);
    }
    return TaggedReply::Ok().Add("UID", a.uid);
}

TaggedReply AccountCommands::Update(const Query& q, const std::string& uid) {
    // A request with PWD changes the password and nothing else: profile fields sent along with it
    // are not read.
    if (q.Has("PWD")) {
        const std::string pwd = DescrambledPassword(q, "PWD", uid);
        if (pwd.empty()) return TaggedReply::Ng(kPwd);
        // Whoever holds an access ID must also know the password, or have
        // just proved it by signing in.
        if (q.Has("OPW")) {
            const auto account = m_ctx.accounts.Find(uid);
            const std::string old = DescrambledPassword(q, "OPW", uid);
            if (old.empty() || !account || !PasswordHasher::Verify(old, account->pwdHash))
                return TaggedReply::Ng(kWrongPassword);
        } else {
            // A negative time is refused just like one that is too long. With
            // passwordChangeSeconds at 300, a sign-in 300000 ms ago is accepted and one 300001 ms
            // ago is not.
            const int64_t since = m_ctx.presence.SignedInForMs(uid);
            if (since < 0 ||
                since > static_cast<int64_t>(m_ctx.config.passwordChangeSeconds) * 1000)
                return TaggedReply::Ng(kTimedOut);
        }
        if (!m_ctx.accounts.SetPasswordHash(uid, m_ctx.hasher.Hash(pwd)))
            return TaggedReply::Ng(kUpdateFailed);
        return TaggedReply::Ok();
    }
    auto account = m_ctx.accounts.Find(uid);
    if (!account) return TaggedReply::Ng(kUpdateFailed);
    // Starting from the stored row lets the fields that were not sent keep their values.
    if (const int err = ReadFields(q, uid, *account)) return TaggedReply::Ng(err);
    switch (m_ctx.accounts.UpdateProfile(*account)) {
        case AccountStore::Result::Ok:
            return TaggedReply::Ok();
        case AccountStore::Result::MailTaken:
            return TaggedReply::Ng(kMailTaken);
        default:
            return TaggedReply::Ng(kUpdateFailed);
    }
}

TaggedReply AccountCommands::Delete(const Query& q, const std::string& uid) {
    const std::string pwd = DescrambledPassword(q, "PWD", uid);
    const auto account = m_ctx.accounts.Find(uid);
    // A missing account gives the same answer as a wrong password.
    if (pwd.empty() || !account || !PasswordHasher::Verify(pwd, account->pwdHash))
        return TaggedReply::Ng(kWrongPassword);
    if (!m_ctx.accounts.Delete(uid)) return TaggedReply::Ng(kDeleteFailed);
    // The session ends only after the row is gone, so a failed deletion leaves the user signed in.
    m_ctx.presence.SignOut(uid);
    return TaggedReply::Ok();
}

TaggedReply AccountCommands::Self(const std::string& uid) {
    const auto a = m_ctx.accounts.Find(uid);
    if (!a) return TaggedReply::Ng(kNoSuchUser);
    TaggedReply r = TaggedReply::Ok();
    r.Add("UID", a->uid)
        .Add("NIC", a->nic)
        .Add("GID", a->gid)
        .Add("SID", a->sid)
        .Add("LNM", a->lnm);
    r.Add("FNM", a->fnm)
        .Add("SEX", a->sex)
        .Add("BLD", a->bld)
        .Add("JOB", a->job)
        .Add("ITR", a->itr);
    // MIL and TEL are held in clear and scrambled with the T-number for the reply; an empty one
    // goes out empty.
    r.Add("BTH", a->bth).Add("MIL", ScrambleForReply(uid, a->mil)).Add("ZIP", a->zip);
    r.Add("TEL", ScrambleForReply(uid, a->tel))
        .Add("CCD", a->ccd)
        .Add("ULV", a->ulv)
        .Add("PNT", a->pnt);
    r.Add("OLV", a->olv);
    return r;
}

}  // namespace service
