/*
 * Reads and writes the rows of the users table, turning rows into Account values and back. One
 * shared column list fixes the order that the full SELECTs, ReadRow and the INSERT rely on. Single
 * reads and updates run under the database lock, while changes that check first and write
 * afterwards run inside a Transaction. Outcomes a caller has to expect, such as a taken number or
 * a missing account, come back as return values.
 */
#include "service/AccountStore.h"

#include "service/RandomText.h"
#include "service/SqlDatabase.h"

namespace service {
namespace {

// The position is what counts here: ReadRow numbers these 21 columns from 0, the INSERT in Add
// binds them from 1. So mil is Text(12) in ReadRow and ?13 in Add. A new column has to go into all
// three places.
constexpr const char* kColumns =
    "uid, pwd_hash, nic, gid, sid, lnm, fnm, sex, bld, job, itr, bth, mil, zip, tel, ccd, ulv, "
    "pnt, olv, "
    "pin_sealed, pin_key";

// The statement must have selected kColumns and must stand on a row, that is, its last Step()
// returned true.
Account ReadRow(const SqlStatement& st) {
    Account a;
    a.uid = st.Text(0);
    a.pwdHash = st.Text(1);
    a.nic = st.Text(2);
    a.gid = st.Text(3);
    a.sid = st.Text(4);
    a.lnm = st.Text(5);
    a.fnm = st.Text(6);
    a.sex = static_cast<int>(st.Int(7));
    a.bld = static_cast<int>(st.Int(8));
    a.job = static_cast<int>(st.Int(9));
    a.itr = static_cast<int>(st.Int(10));
    a.bth = st.Text(11);
    a.mil = st.Text(12);
    a.zip = st.Text(13);
    a.tel = st.Text(14);
    a.ccd = static_cast<int>(st.Int(15));
    a.ulv = static_cast<int>(st.Int(16));
    a.pnt = static_cast<int>(st.Int(17));
    a.olv = static_cast<int>(st.Int(18));
    a.pinSealed = st.Text(19);
    a.pinKey = st.Text(20);
    return a;
}

// The account's own uid is left out so that an update may keep its address. For a new account no
// row has that uid yet, so every match counts.
bool MailBelongsToOther(SqlDatabase& db, const std::string& mil, const std::string& uid) {
    auto st = db.Prepare("SELECT uid FROM users WHERE mil = ?1 COLLATE NOCASE AND uid <> ?2");
    st.Bind(1, mil).Bind(2, uid);
    return st.Step();
}

}  // namespace

std::optional<Account> AccountStore::Find(const std::string& uid) {
    // Declared before the statement, so it is released only after the statement has been
    // destroyed.
    auto g = m_db.Lock();
    auto st =
        m_db.Prepare((std::string("SELECT ") + kColumns + " FROM users WHERE uid = ?1").c_str());
    st.Bind(1, uid);
    if (!st.Step()) return std::nullopt;
    return ReadRow(st);
}

bool AccountStore::Exists(const std::string& uid) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("SELECT 1 FROM users WHERE uid = ?1");
    st.Bind(1, uid);
    return st.Step();
}

// Draws 12 digits and tries again while the number is in use. Add calls this inside its
// transaction, which keeps the check and the insert together.
std::string AccountStore::FreshTNumber() {
    for (;;) {
        // First digit not 0, so the number survives being read as a number.
        const std::string uid = RandomText(1, "123456789") + RandomText(11, "0123456789");
        if (!Exists(uid)) return uid;
    }
}

AccountStore::Result AccountStore::Add(Account& a) {
    return m_db.Transaction([&] {
        // The uid is filled in before the mail check. After MailTaken, an account that came in
        // without one therefore holds the drawn number although no row was written.
        if (a.uid.empty())
            a.uid = FreshTNumber();
        else if (Exists(a.uid))
            return Result::UidTaken;
        if (MailBelongsToOther(m_db, a.mil, a.uid)) return Result::MailTaken;
        auto st = m_db.Prepare((std::string("INSERT INTO users (") + kColumns +
                                ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                                "?14, ?15, ?16, ?17, "
                                "?18, ?19, ?20, ?21)")
                                   .c_str());
        st.Bind(1, a.uid)
            .Bind(2, a.pwdHash)
            .Bind(3, a.nic)
            .Bind(4, a.gid)
            .Bind(5, a.sid)
            .Bind(6, a.lnm);
        st.Bind(7, a.fnm).Bind(8, a.sex).Bind(9, a.bld).Bind(10, a.job).Bind(11, a.itr).Bind(12,
                                                                                             a.bth);
        st.Bind(13, a.mil).Bind(14, a.zip).Bind(15, a.tel).Bind(16, a.ccd).Bind(17, a.ulv).Bind(
            18, a.pnt);
        st.Bind(19, a.olv).Bind(20, a.pinSealed).Bind(21, a.pinKey);
        st.Run();
        return Result::Ok;
    });
}

// Overwrites all 17 profile columns, so the caller passes a complete Account, for instance one
// from Find with some fields changed. A field left at its default would replace the stored value.
AccountStore::Result AccountStore::UpdateProfile(const Account& a) {
    return m_db.Transaction([&] {
        if (!Exists(a.uid)) return Result::NotFound;
        if (MailBelongsToOther(m_db, a.mil, a.uid)) return Result::MailTaken;
        // pwd_hash is not written here, so the numbers after ?1 are one lower than in Add: nic is
        // ?2, not ?3.
        auto st = m_db.Prepare(
            "UPDATE users SET nic = ?2, gid = ?3, sid = ?4, lnm = ?5, fnm = ?6, sex = ?7, bld = "
            "?8, job = ?9, "
            "itr = ?10, bth = ?11, mil = ?12, zip = ?13, tel = ?14, ccd = ?15, ulv = ?16, pnt = "
            "?17, olv = ?18 "
            "WHERE uid = ?1");
        st.Bind(1, a.uid).Bind(2, a.nic).Bind(3, a.gid).Bind(4, a.sid).Bind(5, a.lnm).Bind(6,
                                                                                           a.fnm);
        st.Bind(7, a.sex).Bind(8, a.bld).Bind(9, a.job).Bind(10, a.itr).Bind(11, a.bth).Bind(12,
                                                                                             a.mil);
        st.Bind(13, a.zip).Bind(14, a.tel).Bind(15, a.ccd).Bind(16, a.ulv).Bind(17, a.pnt).Bind(
            18, a.olv);
        st.Run();
        return Result::Ok;
    });
}

bool AccountStore::SetPasswordHash(const std::string& uid, const std::string& hash) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("UPDATE users SET pwd_hash = ?2 WHERE uid = ?1");
    st.Bind(1, uid).Bind(2, hash);
    st.Run();
    // Read while the lock is still held, since another statement in between could replace the
    // count. A count of 0 means that no account has this uid.
    return m_db.Changes() == 1;
}

bool AccountStore::SetPin(const std::string& uid, const std::string& sealed,
                          const std::string& key) {
    auto g = m_db.Lock();
    // Both columns change in one statement, so a new sealed PIN is not left beside the key of an
    // earlier one.
    auto st = m_db.Prepare("UPDATE users SET pin_sealed = ?2, pin_key = ?3 WHERE uid = ?1");
    st.Bind(1, uid).Bind(2, sealed).Bind(3, key);
    st.Run();
    return m_db.Changes() == 1;
}

bool AccountStore::Delete(const std::string& uid) {
    return m_db.Transaction([&] {
        // Foreign keys cascade to buddies, voice mails and history.
        auto st = m_db.Prepare("DELETE FROM users WHERE uid = ?1");
        st.Bind(1, uid);
        st.Run();
        // This has to count the users row alone: an account whose buddies went with it must still
        // give 1.
        return m_db.Changes() == 1;
    });
}

std::vector<Account> AccountStore::List() {
    auto g = m_db.Lock();
    auto st =
        m_db.Prepare((std::string("SELECT ") + kColumns + " FROM users ORDER BY uid").c_str());
    std::vector<Account> out;
    while (st.Step()) out.push_back(ReadRow(st));
    return out;
}

}  // namespace service
