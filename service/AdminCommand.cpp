/*
 * Carries out one administration command per call of Run, which picks the branch by command name
 * and argument count. Arguments are checked first and then passed to the stores of the
 * ServiceContext. Results go to m_out, messages to m_err, and the exit code is 0 on success and 2
 * on a usage error or a refused command. Short commands are handled in Run itself, longer ones in
 * a method of their own that gets the whole argument list, so a[0] is the command name there too.
 */
#include "service/AdminCommand.h"

#include <ctime>
#include <ostream>

#include "lobbyscrambler/LobbyScrambler.h"
#include "service/LocalTime.h"
#include "service/QueryRules.h"
#include "service/ServiceContext.h"

namespace service {
namespace rules = query_rules;

namespace {

// Default date of a voice mail: 19 characters, which fits the 32 that AddVoiceMail allows.
std::string Now() { return LocalTimeText("%Y/%m/%d %H:%M:%S"); }

// What a password must be so the client can send it: characters of the
// scrambler's alphabet, short enough for its 30-character scrambled form.
bool IsSendablePassword(const std::string& pwd) {
    return !pwd.empty() && pwd.size() <= 29 && rules::IsScrambled(pwd, 29);
}

// Ads go into the client's HTML ad page, so markup is allowed, but nothing
// that would end the ADV element of the sign-in reply.
bool IsAdText(const std::string& s) {
    if (s.empty() || s.size() > 1000 || s.find("</ADV") != std::string::npos) return false;
    // Unsigned matters: bytes from 0x80 up, as in UTF-8 text, would be negative in a signed char
    // and fail the test for control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

void AdminCommand::PrintUsage(std::ostream& out) {
    out << "usage: tovira-service [--config FILE] [--db PATH]           run the servers until "
           "SIGTERM/SIGINT\n"
           "       tovira-service lab [--https] [--config FILE] [--db PATH]  every server, stund "
           "and "
           "kamailio, demo data\n"
           "       tovira-service make-certificates FOLDER [ADDRESS]  a private CA and a "
           "certificate "
           "for ADDRESS (127.0.0.1)\n"
           "       tovira-service admin [--config FILE] --db PATH COMMAND ...\n"
           "commands:\n"
           "  seed-demo                                 two demo accounts, buddies, a voice mail, "
           "two ads\n"
           "  add-user UID|AUTO PASSWORD NICKNAME MAIL  add an account (prints its T-number)\n"
           "  set-password UID PASSWORD\n"
           "  delete-user UID\n"
           "  list-users\n"
           "  add-buddy OWNER BUDDY GROUP [NICKNAME]\n"
           "  remove-buddy OWNER BUDDY\n"
           "  list-buddies OWNER\n"
           "  add-voicemail OWNER SIP NICKNAME SECONDS [DATE]\n"
           "  set-voicemail-flag VMID 0|1\n"
           "  list-voicemails OWNER\n"
           "  add-ad TEXT | remove-ad N | list-ads\n"
           "  set-notice TEXT                           an empty TEXT removes the notice\n"
           "  set-sip SPP SPG                           SIP values of the sign-in reply\n"
           "  set-gateway answer|busy|bye SECONDS       how the dial-out gateway takes new calls\n"
           "  set-voicemail-box UID on|off              callers reach UID's voice mail while UID "
           "is offline\n"
           "  set-voicemail-address HOST:PORT           VMS of the sign-in reply (empty: the "
           "configured one)\n"
           "  show-settings                             notice, SIP values, voice-mail address\n"
           "  set-pin UID PIN                           dial-out PIN (4-32 digits), with a new PIN "
           "key\n"
           "  list-pins                                 which accounts have a PIN (never the "
           "PIN)\n";
}

// Returns the exit code so that a check can report and leave in one step with return Fail(...).
int AdminCommand::Fail(const std::string& message) {
    m_err << "tovira-service admin: " << message << "\n";
    return 2;
}

int AdminCommand::Run(const std::vector<std::string>& a) {
    if (a.empty()) {
        PrintUsage(m_err);
        return 2;
    }
    const std::string& cmd = a[0];
    // n counts the arguments after the command name. The branches test it before they touch a[1]
    // and up, which keeps the indexes in range. A wrong count, such as add-buddy with two
    // arguments, matches no branch and ends at the usage text with exit code 2.
    const size_t n = a.size() - 1;
    if (cmd == "seed-demo" && n == 0) return SeedDemo();
    if (cmd == "add-user" && n == 4) return AddUser(a);
    if (cmd == "set-password" && n == 2) return SetPassword(a);
    if (cmd == "delete-user" && n == 1) {
        // Presence is cleared only after the delete has succeeded, so a mistyped uid changes
        // nothing.
        if (!m_ctx.accounts.Delete(a[1])) return Fail("no account " + a[1]);
        m_ctx.presence.SignOut(a[1]);
        return 0;
    }
    if (cmd == "list-users" && n == 0) {
        // The PIN mark only says that one is stored; neither the sealed text nor the key is
        // printed.
        for (const auto& u : m_ctx.accounts.List())
            m_out << u.uid << "\t" << u.nic << "\t" << u.mil << (u.pinSealed.empty() ? "" : "\tPIN")
                  << "\n";
        return 0;
    }
    if (cmd == "add-buddy" && (n == 3 || n == 4)) return AddBuddy(a);
    if (cmd == "remove-buddy" && n == 2)
        return m_ctx.buddies.Remove(a[1], a[2]) ? 0 : Fail("not in the list");
    if (cmd == "list-buddies" && n == 1) {
        for (const auto& b : m_ctx.buddies.List(a[1]))
            m_out << b.buddy << "\t" << b.gnm << "\t" << b.nic << "\n";
        return 0;
    }
    if (cmd == "add-voicemail" && (n == 4 || n == 5)) return AddVoiceMail(a);
    if (cmd == "set-voicemail-flag" && n == 2) {
        // Checked here because the comparison below would take any text other than 1 as 0.
        if (a[2] != "0" && a[2] != "1") return Fail("the flag is 0 (new) or 1 (heard)");
        return m_ctx.voiceMails.SetFlag(a[1], a[2] == "1") ? 0 : Fail("no voice mail " + a[1]);
    }
    if (cmd == "list-voicemails" && n == 1) {
        for (const auto& m : m_ctx.voiceMails.List(a[1]))
            m_out << m.vmid << "\t" << m.date << "\t" << m.sip << "\t" << m.nic << "\t" << m.sec
                  << "s\t" << (m.flg ? "heard" : "new") << "\n";
        return 0;
    }
    if (cmd == "add-ad" && n == 1) {
        if (!IsAdText(a[1]))
            return Fail("an ad is 1-1000 characters without control characters or \"</ADV\"");
        m_ctx.board.AddAd(a[1]);
        return 0;
    }
    if (cmd == "remove-ad" && n == 1) {
        long k = 0;
        // k is meaningful only once ParseInt has accepted the text, so RemoveAd must stay to the
        // right of it. The upper bound keeps the cast to int exact. Ad numbers are positions, not
        // fixed names: after remove-ad 1 the former ad 2 is ad 1.
        if (!rules::ParseInt(a[1], 1, 100000, k) || !m_ctx.board.RemoveAd(static_cast<int>(k)))
            return Fail("no ad " + a[1]);
        return 0;
    }
    if (cmd == "list-ads" && n == 0) {
        int i = 0;
        // Counts from 1, the numbering that remove-ad expects.
        for (const auto& ad : m_ctx.board.Ads()) m_out << ++i << "\t" << ad << "\n";
        return 0;
    }
    if (cmd == "set-notice" && n == 1) {
        if (!rules::IsSafeText(a[1], 1000))
            return Fail("the notice is plain text without \"<\", \">\"");
        // An empty text is stored like any other. Get returns the same empty string for it as for
        // a name never set, which is how the notice is removed.
        m_ctx.board.Set("notice", a[1]);
        return 0;
    }
    if (cmd == "set-voicemail-box" && n == 2) {
        if (a[2] != "on" && a[2] != "off") return Fail("set-voicemail-box UID on|off");
        // Tested here so that no mailbox setting is written for a uid without an account.
        if (!m_ctx.accounts.Exists(a[1])) return Fail("no account " + a[1]);
        m_ctx.voiceMails.SetBoxOn(a[1], a[2] == "on");
        return 0;
    }
    // The choice is stored as one text under the name gateway: empty for answer, busy, or bye with
    // its seconds, so bye 30 becomes bye:30. The length and digit tests must stay before
    // std::stoi, which throws on text without a number or on one too large for int; five digits
    // give at most 99999. bye 0 is refused, and so is busy with a further argument.
    if (cmd == "set-gateway" && (n == 1 || n == 2)) {
        // How the dial-out gateway answers new calls.
        if (a[1] == "answer" && n == 1)
            m_ctx.board.Set("gateway", "");
        else if (a[1] == "busy" && n == 1)
            m_ctx.board.Set("gateway", "busy");
        else if (a[1] == "bye" && n == 2 && !a[2].empty() && a[2].size() <= 5 &&
                 a[2].find_first_not_of("0123456789") == std::string::npos && std::stoi(a[2]) > 0)
            m_ctx.board.Set("gateway", "bye:" + a[2]);
        else
            return Fail("set-gateway answer | busy | bye SECONDS");
        return 0;
    }
    if (cmd == "set-sip" && n == 2) {
        // Both values are checked before either is written, so a bad SPG does not leave a new SPP
        // behind.
        if (!rules::IsSafeText(a[1], 128) || !rules::IsSafeText(a[2], 128))
            return Fail("bad SIP values");
        m_ctx.board.Set("spp", a[1]);
        m_ctx.board.Set("spg", a[2]);
        return 0;
    }
    if (cmd == "set-voicemail-address" && n == 1) {
        // Empty is let through because it clears the setting; show-settings then falls back to the
        // configured address.
        if (!a[1].empty() && !rules::IsSafeText(a[1], 64)) return Fail("bad address");
        m_ctx.board.Set("vms", a[1]);
        return 0;
    }
    if (cmd == "show-settings" && n == 0) {
        // A stored address takes precedence over the configured one, which is printed only when
        // this is empty.
        const std::string vms = m_ctx.board.Get("vms");
        m_out << "notice\t" << m_ctx.board.Get("notice") << "\nspp\t" << m_ctx.board.Get("spp")
              << "\nspg\t" << m_ctx.board.Get("spg") << "\nvms\t"
              << (vms.empty() ? m_ctx.config.VoiceMailSipAddress() : vms) << "\n";
        return 0;
    }
    if (cmd == "set-pin" && n == 2) return SetPin(a);
    if (cmd == "list-pins" && n == 0) {
        for (const auto& u : m_ctx.accounts.List())
            if (!u.pinSealed.empty()) m_out << u.uid << "\n";
        return 0;
    }
    PrintUsage(m_err);
    return 2;
}

int AdminCommand::AddUser(const std::vector<std::string>& a) {
    Account acc;
    // With AUTO the uid stays empty, which tells AccountStore::Add to draw a number.
    if (a[1] != "AUTO") {
        if (!rules::IsTNumber(a[1])) return Fail("a T-number is 12 digits (or AUTO)");
        acc.uid = a[1];
    }
    if (!IsSendablePassword(a[2]))
        return Fail("a password is 1-29 characters of the scrambler's alphabet");
    if (a[3].empty() || !rules::IsSafeText(a[3], 64))
        return Fail("a nickname is 1-64 characters without \"<\", \">\"");
    if (!rules::IsMailAddress(a[4])) return Fail("bad e-mail address");
    acc.nic = a[3];
    acc.mil = a[4];
    // Hashed only after all checks of the arguments have passed; the account never holds the plain
    // password.
    acc.pwdHash = m_ctx.hasher.Hash(a[2]);
    switch (m_ctx.accounts.Add(acc)) {
        case AccountStore::Result::UidTaken:
            return Fail("T-number " + acc.uid + " is taken");
        case AccountStore::Result::MailTaken:
            return Fail("e-mail address " + acc.mil + " is taken");
        default:
            break;
    }
    // Add has written a drawn number back into acc.uid, so this prints the real one for AUTO as
    // well.
    m_out << acc.uid << "\n";
    return 0;
}

int AdminCommand::SetPassword(const std::vector<std::string>& a) {
    if (!IsSendablePassword(a[2]))
        return Fail("a password is 1-29 characters of the scrambler's alphabet");
    // Needs no look-up beforehand: SetPasswordHash gives false when no row has this uid.
    return m_ctx.accounts.SetPasswordHash(a[1], m_ctx.hasher.Hash(a[2]))
               ? 0
               : Fail("no account " + a[1]);
}

int AdminCommand::AddBuddy(const std::vector<std::string>& a) {
    // The nickname is optional. When it is empty, BuddyCommands::Entry shows the one from the
    // buddy's own account.
    const std::string nick = a.size() > 4 ? a[4] : "";
    if (a[1] == a[2]) return Fail("nobody is their own buddy");
    if (!m_ctx.accounts.Exists(a[1]) || !m_ctx.accounts.Exists(a[2]))
        return Fail("no such account");
    if (a[3].empty() || !rules::IsSafeText(a[3], 64) || !rules::IsSafeText(nick, 64))
        return Fail("group and nickname are text without \"<\", \">\"");
    // Changes the list of OWNER only. A mutual entry takes a second call with the two swapped, as
    // in SeedDemo.
    return m_ctx.buddies.Add(a[1], {a[2], a[3], nick}) ? 0 : Fail("already in the list");
}

int AdminCommand::AddVoiceMail(const std::vector<std::string>& a) {
    if (!m_ctx.accounts.Exists(a[1])) return Fail("no account " + a[1]);
    long sec = 0;
    if (!rules::IsSafeText(a[2], 128) || a[2].empty() || !rules::IsSafeText(a[3], 64) ||
        !rules::ParseInt(a[4], 0, 86400, sec))
        return Fail("usage: add-voicemail OWNER SIP NICKNAME SECONDS [DATE]");
    VoiceMail m;
    m.sip = a[2];
    m.nic = a[3];
    // The check above limits the value to 0 to 86400 seconds, one day, so the cast loses nothing.
    m.sec = static_cast<int>(sec);
    m.date = a.size() > 5 ? a[5] : Now();
    // A date from the command line goes through this text check only; it is not parsed as a date.
    if (!rules::IsSafeText(m.date, 32)) return Fail("bad date");
    m_ctx.voiceMails.Add(a[1], m);
    // vmid is not set here but comes from Add, so it can be printed only now.
    m_out << m.vmid << "\n";
    return 0;
}

int AdminCommand::SetPin(const std::vector<std::string>& a) {
    if (!PinVault::IsValidPin(a[2])) return Fail("a PIN is 4-32 digits");
    // The new key is no input of Seal; the two are merely stored together. Setting a PIN again
    // therefore replaces the key too.
    return m_ctx.accounts.SetPin(a[1], m_ctx.pins.Seal(a[2]), PinVault::NewPinKey())
               ? 0
               : Fail("no account " + a[1]);
}

int AdminCommand::SeedDemo() {
    // Safe to run again: what exists already is left as it is.
    struct Demo {
        const char *uid, *pwd, *nic, *mil, *pin;
    };
    const Demo demos[] = {{kDemoUser1, kDemoPassword1, "Aki", "aki@tovira.test", "81000001"},
                          {kDemoUser2, kDemoPassword2, "Ben", "ben@tovira.test", "81000002"}};
    // Becomes true when this run has added at least one account. The voice mail below depends on
    // it, because nothing else would keep a second run from adding the same message again.
    bool fresh = false;
    for (const auto& d : demos) {
        // Skips the PIN as well, so one changed later with set-pin survives another run.
        if (m_ctx.accounts.Exists(d.uid)) continue;
        Account acc;
        acc.uid = d.uid;
        acc.nic = d.nic;
        acc.mil = d.mil;
        acc.pwdHash = m_ctx.hasher.Hash(d.pwd);
        // This happens, for instance, when another account already uses the demo mail address. An
        // account added earlier in the loop then stays.
        if (m_ctx.accounts.Add(acc) != AccountStore::Result::Ok)
            return Fail(std::string("cannot add ") + d.uid);
        m_ctx.accounts.SetPin(d.uid, m_ctx.pins.Seal(d.pin), PinVault::NewPinKey());
        fresh = true;
    }
    // Each direction is an entry of its own and is tested alone, so another run adds only the one
    // that is missing.
    if (!m_ctx.buddies.Find(kDemoUser1, kDemoUser2))
        m_ctx.buddies.Add(kDemoUser1, {kDemoUser2, "Friends", ""});
    if (!m_ctx.buddies.Find(kDemoUser2, kDemoUser1))
        m_ctx.buddies.Add(kDemoUser2, {kDemoUser1, "Friends", ""});
    if (fresh) {
        m_ctx.voiceMails.SetBoxOn(kDemoUser2, true);
        VoiceMail m;
        m.sip = std::string("sip:") + kDemoUser2 + "@127.0.0.1";
        m.nic = "Ben";
        m.sec = 12;
        m.date = Now();
        m_ctx.voiceMails.Add(kDemoUser1, m);
    }
    // A single existing ad is enough to leave the board as it is.
    if (m_ctx.board.Ads().empty()) {
        m_ctx.board.AddAd("Welcome to Tovira: call your buddies for free");
        m_ctx.board.AddAd("Dial out to any telephone from the dial pad");
    }
    m_out << kDemoUser1 << "\t" << kDemoPassword1 << "\n"
          << kDemoUser2 << "\t" << kDemoPassword2 << "\n";
    return 0;
}

}  // namespace service
