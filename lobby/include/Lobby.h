#pragma once
// The exported interface of the Lobby library: the client of the lobby
// server (sign-in, presence, buddy list, voice mail, history, ads), the
// user's record and profile store, the encryption class and a small SMTP
// sender. Operations return nonzero on success and keep the last error
// number in the object (GetLastErrorNo). Nothing throws out of the library.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/MessageTarget.h"

#define LOBBY_API TOVIRA_EXPORT

#include "lobby/include/UserData.h"

// Messages posted to the callback window (wParam 0, lParam the result).
constexpr unsigned WM_ALIVE_RESULT = 1524;
constexpr unsigned WM_STATUS_RESULT = 1525;
constexpr unsigned WM_HISTORY_PUT_RESULT = 1526;

// Error numbers of the client itself (GetLastErrorNo); numbers 451 to 586
// come from the server's ERR tag. The texts live with the dialogs.
constexpr int LOBBYERR_BAD_PASSWORD_CHAR = 21000;  // the scrambler refused the password
constexpr int LOBBYERR_CONNECTION_LOST = 21001;    // three keep-alives without reply
constexpr int LOBBYERR_NO_SERVER = 21002;          // no current server, or an empty reply
constexpr int LOBBYERR_NO_BUDDY_DATA = 21003;
constexpr int LOBBYERR_BUDDY_DATA_FAILED = 21004;  // a status reply without exactly one entry
constexpr int LOBBYERR_NO_AID = 21005;             // a reply without access ID
constexpr int LOBBYERR_INVALID_TNUMBER = 21006;
constexpr int LOBBYERR_NOT_SIGNED_IN = 21007;
constexpr int LOBBYERR_OWN_TNUMBER = 21008;   // adding oneself as a buddy
constexpr int LOBBYERR_NO_USER_DATA = 21009;  // no user record lent
constexpr int LOBBYERR_NO_LOCAL_IP = 21010;   // no usable local address
constexpr int LOBBYERR_UNDEFINED = 21999;

enum USERSTATUSTYPE {
    USER_OFFLINE = 0,
    USER_ONLINE = 1,
    USER_BUSY = 2,
    USER_AWAY = 3,
    USER_STATUS4 = 4,
};

// One buddy of the list.
struct ADDRESSBOOK_DATA {
    char szUID[17];
    char szGNM[17];
    char szNIC[65];
    char szLIP[41];
    int nStatus;  // USERSTATUSTYPE
    int nTC1;
    int nTC2;
    int nUD1;
    int nUD2;
};

// HTTP GET of url; the body, or an empty text when anything fails.
// proxyHost and proxyPort are not used; useProxy forces the proxy.
LOBBY_API std::string GetHttpText(const char* url, int useProxy, const char* proxyHost,
                                  unsigned proxyPort, const char* proxyUser,
                                  const char* proxyPassword);

// The local IP address NAT discovery chose, or an empty text after 1 s.
LOBBY_API std::string GetMyIPAddress();

// Sends one plain-text mail on a worker thread and returns at once.
LOBBY_API void SendMail(const char* server, const char* subject, const char* to, const char* from,
                        const char* body);

// The process-wide cancel flag of long waits (sign-in).
class LOBBY_API CCancleEvent {
public:
    virtual ~CCancleEvent();
    static void StartCancleEvent();
    static void StopCancleEvent();
    static int SetCancleEvent();
    static int ResetCancleEvent();
    // 1 signalled, 0 not, -1 without an event.
    static int CheckCancleEvent();
};

// A key-value store over the per-user profile store (registry mode) or an
// INI file (file mode).
class LOBBY_API CLPrivateProfile {
public:
    CLPrivateProfile(const char* path, int registry);
    virtual ~CLPrivateProfile();

    int Open(const char* path, int registry);
    void Close();

    int Write(const char* section, const char* name, const char* text);
    int Write(const char* section, int name, const char* text);
    int Write(const char* section, const char* name, int value);
    int Write(const char* section, int name, int value);
    std::string Get(const char* section, const char* name, const char* def);
    std::string Get(const char* section, int name, const char* def);
    int Get(const char* section, const char* name, int def);
    int Get(const char* section, int name, int def);

    int WritePassword(const char* section, const char* name, const char* password);
    std::string GetPassword(const char* section, const char* name, const char* def);

    // The older stored form of passwords (a one-byte exclusive-or); applying
    // it twice gives the text back. Kept so such values still read.
    static std::string OldPasswordForm(const char* name, const std::string& text);

    std::string m_strPath;
    int m_bRegistry = 0;
    int m_hRoot = 0;  // 0 none, 1 current user, 2 local machine

private:
    // The store and its section for (section); false when not open.
    bool Locate(const char* section, std::string& storeSection, std::string& file,
                bool& readOnly) const;
};

// One voice-mail entry.
class LOBBY_API CVmsItem {
public:
    virtual ~CVmsItem();
    int m_nSEC = 0;
    double m_dtDATE = 0;
    std::string m_strSIP;
    std::string m_strNIC;
    std::string m_strVMID;
    int m_nFLG = 0;
};

// The voice-mail list.
class LOBBY_API CVms {
public:
    CVms();
    virtual ~CVms();
    CVms(const CVms&) = delete;
    CVms& operator=(const CVms&) = delete;

    int ParseVmsData(const char* reply);
    int GetVmsCount();
    CVmsItem* GetVmsData(int i);
    int SetVMSItemFlag(int i, int flag);

    int m_bHasNew = 0;

private:
    void ReleaseVmsItems();
    std::vector<std::unique_ptr<CVmsItem>> m_arrItems;
};

// MD5-keyed RC2 encryption and Base64.
class LOBBY_API CCryptEx {
public:
    CCryptEx();
    virtual ~CCryptEx();
    CCryptEx(const CCryptEx&) = delete;
    CCryptEx& operator=(const CCryptEx&) = delete;

    int SetKey(void* data, int len);
    // In place; bufSize is the room in data (the result grows to the next
    // multiple of 8 bytes).
    int Encrypt(void* data, int len, int& outLen, int bufSize);
    int Decrypt(void* data, int& len, int final);
    int Base64Enc(const void* data, int len, void* out);
    int Base64Dec(const void* text, int len, void* out);

    int m_hProv = 1;  // the crypto backend is always present here
    int m_hKey = 0;   // nonzero once SetKey succeeded
    int m_hHash = 1;
    unsigned char m_abDecode[256];

private:
    unsigned char m_key[16] = {};
};

class CLobbyProbe;

// The lobby client. One instance, owned by the main program.
class LOBBY_API CLobby {
public:
    CLobby();
    virtual ~CLobby();
    CLobby(const CLobby&) = delete;
    CLobby& operator=(const CLobby&) = delete;

    // Channel
    int GetLastErrorNo();
    const char* GetServer(int i);
    const char* GetCurrentServer();
    // Ends, within 1 s, every wait of this client on the network that is
    // under way: a command's fetch on any thread, and the sign-in's (or a
    // registration's) server lookups, retries and pauses. They end as if no
    // server had answered. Requests begun afterwards run as usual. One
    // atomic step: safe from any thread and from a signal handler.
    void StopRequests() { m_stopGeneration.fetch_add(1); }

    // Account and presence
    void SetUserData(CUserData* user) { m_pUserData = user; }
    CUserData* GetUserData() { return m_pUserData; }
    void SetSoftwareID(const char* sid);
    int SetCallbackWnd(HWND wnd);
    int SetDefaultNickname();
    void SetNetworkStatus(USERSTATUSTYPE status, const char* ip, int tc1, int tc2, int ud1,
                          int ud2);
    void UpdateLocalIP();
    int IsOnline() { return m_bOnline; }
    int IsSIPRegister() { return m_bSIPRegister; }
    int MyAddressUsable() { return m_bAddressUsable; }
    int Login(const char* uid, const char* pwd);
    int Logout();
    int SendStatus();
    int SendStatusBody();
    int SendAliveMsg();
    int SendAliveMsgBody();
    int GetMyUserData();
    int AddUser(CUserData* user);
    int EditUser();
    int ChangePassword(const char* newPwd);
    int DelUser(const char* uid, const char* pwd);
    std::string GetNotice() { return m_strNotice; }
    std::string GetLookupError() { return m_strLookupError; }
    std::string GetBuddyError() { return m_strBuddyError; }
    void ClearServerErrors() {
        m_strLookupError.clear();
        m_strBuddyError.clear();
    }

    // Buddy list
    int GetAddressList();
    int GetAddressCnt();
    ADDRESSBOOK_DATA* GetAddressData(int i);
    ADDRESSBOOK_DATA* GetAddressData(const char* fid);
    int AdrAddUser(const char* fid, const char* group, const char* nick);
    int AdrDelUser(char* fid);
    int GetUserStatus(const char* fid, USERSTATUSTYPE* status);

    // Voice mail, history, ads
    int UpdateVmsInfo();
    int GetVMSData();
    int GetVMSCount();
    CVmsItem* GetVMSItem(int i);
    int IsGetNewVmsItem();
    int SetVMSItemFlag(int i, int flag);
    std::string GetVMSAddress() { return m_strVmsAddress; }
    int HistoryPut(const char* fid);
    int HistoryPutBody(const char* fid);
    int HistoryGet(const char* fid);
    int WriteADFile();
    std::string GetADFilename() { return m_strADFile; }
    // The text of the last reply of a command run on the caller's thread.
    std::string GetLastReply() { return m_strReply; }

private:
    friend class CLobbyProbe;

    // Channel
    int LoadSetteings();
    int LoadSetteings(uint32_t since);
    int SaveSetteings();
    int SendLobbyCmd(const std::string& query, std::string* replyBuf);
    // The same for an operation that began at stop generation since: a
    // StopRequests after that moment ends its fetch.
    int SendLobbyCmd(const std::string& query, std::string* replyBuf, uint32_t since);
    uint32_t StopGeneration() const { return m_stopGeneration.load(); }
    bool StopRequested(uint32_t since) const { return m_stopGeneration.load() != since; }
    // GET url, given up when a stop comes after since; "" when anything fails.
    std::string FetchText(const std::string& url, uint32_t since);
    // Sleeps ms unless a stop comes after since; false when it did.
    bool PauseUnlessStopped(uint32_t ms, uint32_t since);
    int GetErrorNoFromResMsg(const std::string& reply);
    void SetErrorNo();
    void SetErrorNo(int n) { m_nErrorNo = n; }
    void ErrorClear() { m_nErrorNo = 0; }
    void GetAID(const std::string& reply);
    // Appends "&AID=" and the profile's access ID; returns the ID sent.
    std::string BuildAID(std::string& query);
    // Removes the access IDs of a session that ended from the object and
    // the profile, unless a newer one has replaced them there.
    void ForgetAID(std::initializer_list<std::string> ended);
    void UpdateMirrorUrl();
    void ReleaseMirrorUrl();
    int IsValidIpAddress();
    static int IsWrongIpAddress(uint32_t ip);
    std::string MirrorSection();
    void SetCurrentServer(int index);
    std::string CurrentServerUrl();
    std::string LocalIP();
    std::string UID();
    std::string AID();
    bool HasAID();

    // Account
    int EncodeString(const char* key, const char* text, char* out, int outLen);
    std::string EncodeString(const char* key, const char* text);
    int DecodeString(const char* text, char* out, int outLen);
    std::string DecodeString(const char* text);
    std::string ScrambledPassword(const char* key, const char* pwd);
    bool WaitFlagSetForLogin();
    static HWND CallbackForThreads();
    void UpdateSipInfo();
    std::string AddUserGetOptParam(CUserData* user, int newAccount);
    bool StartWorker(void (*body)(CLobby*, std::string), std::string arg);

    // Buddies
    int ParseAddressData(const std::string& reply);
    void ReleaseAdrBooks();

    // Ads
    void UpdateAdList();

    static constexpr int kMaxServers = 8;
    std::string m_arrServer[kMaxServers];
    int m_nServerCount = 0;
    int m_nCurrentServer = -1;
    std::string m_strReply;
    std::atomic<int> m_nErrorNo{0};
    std::atomic<uint32_t> m_stopGeneration{0};  // moved on by every StopRequests
    std::string m_strLookupError;
    std::string m_strBuddyError;
    std::string m_szUID;
    std::string m_szSID;
    std::string m_szAID;
    std::string m_szLocalIP;
    std::string m_strCurrentServer;   // copy for worker threads
    mutable std::mutex m_sharedLock;  // the texts worker threads read or write
    CUserData* m_pUserData = nullptr;

    std::atomic<int> m_nStatus{USER_OFFLINE};
    int m_nTC1 = 0, m_nTC2 = 0, m_nUD1 = 0, m_nUD2 = 0;
    std::atomic<int> m_bOnline{0};
    std::atomic<int> m_bSIPRegister{0};
    int m_bAddressUsable = 1;
    std::string m_strNotice;

    std::vector<std::unique_ptr<ADDRESSBOOK_DATA>> m_arrAddress;

    std::string m_strVmsAddress;
    std::unique_ptr<CVms> m_pVms;
    std::string m_strADFile;

    // Worker threads in flight; the destructor waits for them.
    struct Workers;
    std::shared_ptr<Workers> m_workers;
};
