/*
 * Holds one user's record, moves six of its fields to and from the per-user profile store, and
 * picks the IPA text and the ad list out of a server reply. Save and Load work in the section
 * named by m_strSection, which must be set before either runs. What Parse takes stays in memory,
 * as Save does not write it.
 */
#include <Lobby.h>

#include "httptext/TaggedReply.h"
#include "httptext/TaggedText.h"

namespace {
constexpr const char* kUserRoot = "HKEY_CURRENT_USER\\Software\\QMT";
constexpr int kMaxAds = 100;
}  // namespace

CUserData::CUserData() { Empty(); }

CUserData::~CUserData() = default;

// m_strSection is left alone, so a later Load or Save still uses the same section.
void CUserData::Empty() {
    m_strUID.clear();
    m_strPWD.clear();
    m_strNIC.clear();
    m_strGID.clear();
    m_strSID.clear();
    m_strLNM.clear();
    m_strFNM.clear();
    m_strMIL.clear();
    m_strZIP.clear();
    m_strTEL.clear();
    m_strSPP.clear();
    m_strSPG.clear();
    m_nSEX = m_nBLD = m_nJOB = m_nITR = 0;
    m_dtBTH = 0;
    m_nCCD = m_nULV = m_nPNT = m_nOLV = 0;
}

// The &= lets the remaining fields be written after one fails, and a single failure makes the
// result 0.
int CUserData::Save() {
    CLPrivateProfile profile(kUserRoot, 1);
    const char* section = m_strSection.c_str();
    int ok = 1;
    // An emptied field keeps its old stored value.
    if (!m_strUID.empty()) ok &= profile.Write(section, "UID", m_strUID.c_str());
    if (!m_strPWD.empty()) ok &= profile.WritePassword(section, "PWD", m_strPWD.c_str());
    if (!m_strNIC.empty()) ok &= profile.Write(section, "NIC", m_strNIC.c_str());
    if (!m_strMIL.empty()) ok &= profile.Write(section, "MIL", m_strMIL.c_str());
    if (!m_strLNM.empty()) ok &= profile.Write(section, "LNM", m_strLNM.c_str());
    if (!m_strFNM.empty()) ok &= profile.Write(section, "FNM", m_strFNM.c_str());
    return ok;
}

// A missing value overwrites its field with an empty text, and the result is still 1.
int CUserData::Load() {
    CLPrivateProfile profile(kUserRoot, 1);
    const char* section = m_strSection.c_str();
    m_strUID = profile.Get(section, "UID", "");
    m_strPWD = profile.GetPassword(section, "PWD", "");
    m_strNIC = profile.Get(section, "NIC", "");
    m_strMIL = profile.Get(section, "MIL", "");
    m_strLNM = profile.Get(section, "LNM", "");
    m_strFNM = profile.Get(section, "FNM", "");
    return 1;
}

int CUserData::Parse(const char* reply) {
    if (reply == nullptr) return 1;
    const httptext::CTaggedReply text(reply);
    std::string ipa = text.Value("IPA");
    if (!ipa.empty()) m_strIPA = ipa;
    const int n = httptext::LeadingNumber(text.Attr("ADV", "CNT"));
    // Without a positive count the earlier ads stay. CNT=3 with an empty ADV2 leaves two entries,
    // so list positions can differ from tag numbers.
    if (n > 0) {
        m_arrADV.clear();
        const auto block = text.Element("ADV");
        // A count beyond any real ad list is a broken reply: keep the first.
        for (int i = 1; i <= n && i <= kMaxAds; ++i) {
            std::string ad = text.Value("ADV" + std::to_string(i), block);
            if (!ad.empty()) m_arrADV.push_back(ad);
        }
    }
    return 1;
}
