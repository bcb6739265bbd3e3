#pragma once
#include <string>

namespace service {

// One account row. Passwords are only held as digests, PINs only sealed.
struct Account {
    std::string uid;
    std::string pwdHash;
    std::string nic, gid, sid, lnm, fnm;
    int sex = 0, bld = 0, job = 0, itr = 0;
    std::string bth;  // "YYYY/MM/DD" or empty
    std::string mil;  // e-mail address in clear (the wire carries it scrambled)
    std::string zip, tel;
    int ccd = 0, ulv = 0, pnt = 0, olv = 0;
    std::string pinSealed, pinKey;
};

}  // namespace service
