#pragma once
// The user's record, lent by pointer to every library that reads it (the
// call front-end reads it through this header alone). Part of the Lobby
// library; its operations are exported from there.
#include <string>
#include <vector>

#include "platform/Export.h"

#ifndef LOBBY_API
#define LOBBY_API TOVIRA_EXPORT
#endif

// The signed-in (or registering) user's record.
class LOBBY_API CUserData {
public:
    CUserData();
    virtual ~CUserData();

    void Empty();
    int Save();
    int Load();
    int Parse(const char* reply);

    std::string m_strSection;
    std::string m_strUID;
    std::string m_strPWD;
    std::string m_strNIC;
    std::string m_strGID;
    std::string m_strSID;
    std::string m_strLNM;
    std::string m_strFNM;
    int m_nSEX = 0;
    int m_nBLD = 0;
    int m_nJOB = 0;
    int m_nITR = 0;
    double m_dtBTH = 0;  // days since 30 Dec 1899; 0 unset
    std::string m_strMIL;
    std::string m_strZIP;
    std::string m_strTEL;
    int m_nCCD = 0;
    int m_nULV = 0;
    int m_nPNT = 0;
    int m_nOLV = 0;
    std::string m_strIPA;
    std::string m_strLocalIP;
    std::vector<std::string> m_arrADV;
    std::string m_strSPP;
    std::string m_strSPG;
};
