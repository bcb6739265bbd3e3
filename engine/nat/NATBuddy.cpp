#include <Brisca.h>

#include "platform/DebugOutput.h"

CNATBuddy m_natbuddy;

CNATBuddy::CNATBuddy() = default;
CNATBuddy::~CNATBuddy() = default;

void CNATBuddy::SetMyUserData(CUserData* user) { m_user = user; }

void CNATBuddy::SetBuddyUID(std::string uid) { m_buddyUid = uid.substr(0, 15); }

void CNATBuddy::SetCurrentServerURL(char* url) { m_serverUrl = url; }

int CNATBuddy::LoginMyNATInformation(std::string natCode, std::string exa, int exp) {
    m_natCode = natCode.substr(0, 3);
    m_exa = exa.substr(0, 40);
    m_exp = exp;
    DebugPrintf("NAT information %s %s:%d not sent: no lobby exchange in this build\n", m_natCode.c_str(),
                m_exa.c_str(), m_exp);
    return 0;
}

int CNATBuddy::GetBuddyNATInformation(std::string&, std::string&, int&) { return 0; }
