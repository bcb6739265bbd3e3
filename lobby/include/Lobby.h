#pragma once
// The exported interface of the Lobby library: the client of the lobby
// server (sign-in, presence, buddy list, voice mail, history, ads), the
// user's record and profile store, the encryption class and a small SMTP
// sender. Operations return nonzero on success and keep the last error
// number in the object (GetLastErrorNo), except where a comment gives other
// results (the *Body calls return 0 on success and an error number).
// Nothing throws out of the library.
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

// HTTP GET of url on the caller's thread, blocking until the fetch ends
// (its own time-outs; no stop). The body, or an empty text when anything
// fails or url is empty. proxyHost and proxyPort are not used: useProxy
// forces the configured proxy, with proxyUser and proxyPassword for it.
// Any thread.
LOBBY_API std::string GetHttpText(const char* url, int useProxy, const char* proxyHost,
                                  unsigned proxyPort, const char* proxyUser,
                                  const char* proxyPassword);

// The local IP address NAT discovery chose (gUlmo.GetMyLocalIP), asked
// every 100 ms for up to 1 s while it is still choosing; an empty text when
// time runs out or its last attempt failed. Any thread; blocks up to 1 s.
LOBBY_API std::string GetMyIPAddress();

// Sends one plain-text mail over SMTP to server on a thread of its own and
// returns at once. The one-line fields are cut to 255 characters, the body
// to 4095. Nothing is reported back: a mail that cannot be sent is lost.
// Any thread.
LOBBY_API void SendMail(const char* server, const char* subject, const char* to, const char* from,
                        const char* body);

// A process-wide cancel flag (a manual-reset event) that a wait dialog sets
// when the user cancels and a long operation may poll. The lobby client's
// own waits do not read it: they end through CLobby::StopRequests. Every
// call is safe from any thread and never blocks.
class LOBBY_API CCancleEvent {
public:
    virtual ~CCancleEvent();
    // Makes a fresh, cleared flag (replacing any earlier one).
    static void StartCancleEvent();
    // Drops the flag; the calls below then find none.
    static void StopCancleEvent();
    // Sets / clears the flag: 1, or 0 without one.
    static int SetCancleEvent();
    static int ResetCancleEvent();
    // 1 signalled, 0 not, -1 without an event.
    static int CheckCancleEvent();
};

// A key-value store over the per-user profile store (registry mode) or an
// INI file (file mode). Each call opens the store, reads or writes one value
// and closes it again (small local file work, no lock of its own beyond the
// store's); an object belongs to one thread, separate objects may be used
// from any thread.
class LOBBY_API CLPrivateProfile {
public:
    CLPrivateProfile(const char* path, int registry);
    virtual ~CLPrivateProfile();

    // Registry mode: path is "HKEY_CURRENT_USER\..." (read and write) or
    // "HKEY_LOCAL_MACHINE\..." (read only), the key under which sections
    // lie; file mode: an INI file, relative paths under the user's
    // configuration folder. 1 when usable; 0 (every access then fails) for
    // a null or empty path or an unknown root.
    int Open(const char* path, int registry);
    void Close();

    // Writes one value (a number name is its decimal text). 1 written; 0
    // when not open, an argument is null, the store is read-only or the
    // write failed.
    int Write(const char* section, const char* name, const char* text);
    int Write(const char* section, int name, const char* text);
    int Write(const char* section, const char* name, int value);
    int Write(const char* section, int name, int value);
    // Reads one value: texts are cut to 1023 characters, and def comes back
    // for a missing or empty value or a store not open; a number read from
    // text is its leading decimal value.
    std::string Get(const char* section, const char* name, const char* def);
    std::string Get(const char* section, int name, const char* def);
    int Get(const char* section, const char* name, int def);
    int Get(const char* section, int name, int def);

    // Stores a password protected by the platform's secret protection, never
    // in the clear: 0 when it cannot be protected or written.
    int WritePassword(const char* section, const char* name, const char* password);
    // Reads a password written by WritePassword or in the older form
    // (OldPasswordForm); def when missing or it cannot be unprotected.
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

// The voice-mail list. Pure data work on one thread; no network.
class LOBBY_API CVms {
public:
    CVms();
    virtual ~CVms();
    CVms(const CVms&) = delete;
    CVms& operator=(const CVms&) = delete;

    // Replaces the list with the <VMD CNT=n><VMD1>.. entries of reply (at
    // most 1000; an empty entry counts as heard) and sets m_bHasNew when an
    // entry has flag 0. The count n, or 0 for none or a null reply.
    int ParseVmsData(const char* reply);
    int GetVmsCount();
    // Entry i, null out of range; valid until the next ParseVmsData.
    CVmsItem* GetVmsData(int i);
    // Sets entry i's flag and recomputes m_bHasNew. 1, or 0 out of range.
    int SetVMSItemFlag(int i, int flag);

    int m_bHasNew = 0;

private:
    void ReleaseVmsItems();
    std::vector<std::unique_ptr<CVmsItem>> m_arrItems;
};

// MD5-keyed RC2 encryption and Base64. Pure computation; an object belongs
// to one thread.
class LOBBY_API CCryptEx {
public:
    CCryptEx();
    virtual ~CCryptEx();
    CCryptEx(const CCryptEx&) = delete;
    CCryptEx& operator=(const CCryptEx&) = delete;

    // The key: the MD5 of len bytes of data (len <= 0: data is a text up to
    // its zero). 1, or 0 for null data.
    int SetKey(void* data, int len);
    // In place, RC2-CBC with block padding; bufSize is the room in data (the
    // result grows to the next multiple of 8 bytes, always by at least one
    // byte). 1 and outLen; 0 without a key or for bad arguments, or when the
    // room is short (outLen then says how much is needed).
    int Encrypt(void* data, int len, int& outLen, int bufSize);
    // In place; len must be a multiple of 8. With final, the padding is
    // checked and removed, len shortened and a zero put after the text.
    // 1, or 0 without a key, for a bad length or for bad padding.
    int Decrypt(void* data, int& len, int final);
    // Base64 of len bytes into out (room for 4 per 3 and a zero); the
    // length written, 0 for no input.
    int Base64Enc(const void* data, int len, void* out);
    // Decodes len characters of text into out and puts a zero after them:
    // characters outside the alphabet (line breaks) are skipped, decoding
    // ends at the padding, an incomplete last group is dropped. The number
    // of bytes written, 0 for no input.
    int Base64Dec(const void* text, int len, void* out);

    int m_hProv = 1;  // the crypto backend is always present here
    int m_hKey = 0;   // nonzero once SetKey succeeded
    int m_hHash = 1;
    unsigned char m_abDecode[256];

private:
    unsigned char m_key[16] = {};
};

class CLobbyProbe;

// The lobby client. One instance, owned by the main program, whose main
// thread makes every call except where one says otherwise. A command is one
// HTTP GET of the current server's URL plus a "?MD=..." query, run on the
// caller's thread: it blocks until the server answers or the fetch's
// time-outs end it, and StopRequests ends it early. SendStatus, SendAliveMsg
// and HistoryPut instead run their command on a short-lived thread of their
// own and post the result to the callback window. Unless stated, a command
// returns 1 on success and 0 on failure with GetLastErrorNo set: the
// server's error number (451..586, from a reply's ERR tag) or a
// LOBBYERR_* value; a failure before anything is sent may leave it 0.
class LOBBY_API CLobby {
public:
    CLobby();
    // Waits for every status, keep-alive and history thread still running
    // (each ends with its one fetch), then frees the lists.
    virtual ~CLobby();
    CLobby(const CLobby&) = delete;
    CLobby& operator=(const CLobby&) = delete;

    // Channel
    // The error number of the last command (0 after a success). Any thread;
    // the worker threads' commands set it too.
    int GetLastErrorNo();
    // The server list (up to 8: the lookup server's answer, the profile's
    // mirrors, or the sign-in reply's mirrors) and the server in use; null
    // for an empty entry or none chosen. The texts stay valid until the
    // list next changes (sign-in, registration). Main thread only.
    const char* GetServer(int i);
    const char* GetCurrentServer();
    // Ends, within 1 s, every wait of this client on the network that is
    // under way: a command's fetch on any thread, and the sign-in's (or a
    // registration's) server lookups, retries and pauses. They end as if no
    // server had answered. Requests begun afterwards run as usual. One
    // atomic step: safe from any thread and from a signal handler.
    void StopRequests() { m_stopGeneration.fetch_add(1); }

    // Account and presence
    // Lends the user record (not owned; it must outlive its use here) that
    // sign-in, GetMyUserData and the others fill and read.
    void SetUserData(CUserData* user) { m_pUserData = user; }
    CUserData* GetUserData() { return m_pUserData; }
    // The software ID sent at sign-in and registration (at most 16
    // characters; null clears it). Without one they send nothing.
    void SetSoftwareID(const char* sid);
    // The window that receives WM_STATUS_RESULT, WM_ALIVE_RESULT and
    // WM_HISTORY_PUT_RESULT (null: none), for the whole process. Returns 1.
    int SetCallbackWnd(HWND wnd);
    // The lent record's nickname becomes the host name. 1, or 0 without a
    // record or host name.
    int SetDefaultNickname();
    // The status the next SendStatus reports, the local address (when ip is
    // given; at most 40 characters) and the nonzero ones of the four
    // connection numbers sent at sign-in. Without any local address yet it
    // asks NAT discovery (UpdateLocalIP, up to 1 s). Sends nothing.
    void SetNetworkStatus(USERSTATUSTYPE status, const char* ip, int tc1, int tc2, int ud1,
                          int ud2);
    // Takes the local address NAT discovery chose (GetMyIPAddress: waits up
    // to 1 s), into the client and the lent record; "" when none is chosen.
    void UpdateLocalIP();
    // Signed in (set by Login, cleared by an offline status or a refused
    // keep-alive); any thread.
    int IsOnline() { return m_bOnline; }
    // The last status reply's SIPREGISTER was "OK"; any thread.
    int IsSIPRegister() { return m_bSIPRegister; }
    // 0 after a sign-in found no local address; 1 otherwise.
    int MyAddressUsable() { return m_bAddressUsable; }
    // Signs uid in with pwd ("?MD=AUT", the password scrambled): finds the
    // user's server (lookup server "?MD=LOOKUP_BS", three tries, else the
    // profile's mirrors), then asks each listed server in turn, retrying
    // every second up to 30 s in all, until one answers. On RES "OK" it
    // fills the lent record (mail, nickname, SIP and voice-mail facts, ads,
    // the reply's fields, uid and pwd), takes the mirrors, goes online and
    // sends the online status (SendStatus). Returns 1 signed in; 0 refused
    // (server error number), no record (LOBBYERR_NO_USER_DATA), no software
    // ID or uid (error 0), no local address (MyAddressUsable 0), a password
    // the scrambler refuses (LOBBYERR_BAD_PASSWORD_CHAR), or no server
    // answered (GetLookupError / GetBuddyError say which; LOBBYERR_NO_SERVER,
    // or 0 when no server was listed at all).
    // The profile's OPTION WaitFlag = 1 or a StopRequests cuts the waits
    // short. Blocks for all of that: call it from the thread that may wait.
    int Login(const char* uid, const char* pwd);
    // Signs out: the offline status goes out on a status thread (it forgets
    // the session's access ID, answered or not), the server list is saved
    // as the profile's mirrors and the lent record is emptied. Returns at
    // once: 1, or 0 when not signed in (LOBBYERR_NOT_SIGNED_IN) or without
    // a T-number (LOBBYERR_INVALID_TNUMBER).
    int Logout();
    // Runs SendStatusBody on a status thread and posts its result to the
    // callback window as WM_STATUS_RESULT (lParam). Returns 1 at once.
    int SendStatus();
    // "?MD=STS": reports the status last set (ON, OF, BS, AW) with the local
    // address; an offline status ends the session (IsOnline 0, access ID
    // forgotten). Returns 0 when the server took it (and takes its
    // SIPREGISTER), the server's error number when it refused,
    // LOBBYERR_UNDEFINED for no answer or a status without a word; also 0,
    // sending nothing, without T-number or local address. Any thread;
    // blocks for the fetch.
    int SendStatusBody();
    // Runs SendAliveMsgBody on a keep-alive thread and posts its result as
    // WM_ALIVE_RESULT (it sends nothing when the callback is not a window). 1 when
    // started, 0 when not signed in. Returns at once.
    int SendAliveMsg();
    // "?MD=ALV", the keep-alive. 0 answered OK, and 0 for a missed answer
    // too until the third in a row, which gives LOBBYERR_CONNECTION_LOST; a
    // refusal signs the client out (offline) and gives the server's error
    // number; LOBBYERR_UNDEFINED when not signed in. Any thread; blocks for
    // the fetch.
    int SendAliveMsgBody();
    // "?MD=SLF": reads the signed-in user's own record from the server into
    // the lent record (mail and telephone descrambled). 1, or 0 with
    // LOBBYERR_NOT_SIGNED_IN, LOBBYERR_NO_USER_DATA or the fetch's error.
    // The reply's RES is not checked.
    int GetMyUserData();
    // Registers a new account ("?MD=ADD") from user (its mail and nickname
    // required, mail and telephone scrambled with the registration key);
    // finds the lobby server first as sign-in does. 1 when the server took
    // it; 0 refused (server error number) or nothing sent (error 0).
    int AddUser(CUserData* user);
    // Updates the signed-in user's account from the lent record
    // ("?MD=UPD"). 1, or 0 (not signed in, no record, missing mail or
    // nickname or software ID, or the server's error number).
    int EditUser();
    // Changes the signed-in user's password ("?MD=UPD&PWD", scrambled).
    // 1, or 0 with LOBBYERR_NOT_SIGNED_IN, LOBBYERR_BAD_PASSWORD_CHAR or the
    // server's error number. The lent record keeps the old password.
    int ChangePassword(const char* newPwd);
    // Deletes account uid with its password ("?MD=DEL"); empties the lent
    // record on success. 1, or 0 (no uid, LOBBYERR_NO_USER_DATA,
    // LOBBYERR_BAD_PASSWORD_CHAR, the server's error number).
    int DelUser(const char* uid, const char* pwd);
    // The notice text (NTF) of the last sign-in reply.
    std::string GetNotice() { return m_strNotice; }
    // "Lookup Server Not Available!" / "Buddy Server Not Available!" when the
    // last sign-in found no server of that kind; "" otherwise, until
    // ClearServerErrors. Main thread.
    std::string GetLookupError() { return m_strLookupError; }
    std::string GetBuddyError() { return m_strBuddyError; }
    void ClearServerErrors() {
        m_strLookupError.clear();
        m_strBuddyError.clear();
    }

    // Buddy list (main thread only; the records belong to the client)
    // Fetches the whole list ("?MD=ADR&ACT=LST") in place of the old one.
    // The count the reply names (the entries read are capped at 1000); -1
    // without T-number or access ID, -2 when not signed in, -3 when the
    // server did not answer. The reply's RES is not checked.
    int GetAddressList();
    int GetAddressCnt();
    // Entry i of the list, valid until the list is fetched again or the
    // entry deleted; null (LOBBYERR_NO_BUDDY_DATA) out of range.
    ADDRESSBOOK_DATA* GetAddressData(int i);
    // Asks the server for buddy fid ("?MD=ADR&ACT=GET"), merges the answer
    // into the list (an entry already listed is updated at the same
    // address) and returns its entry; null when not signed in
    // (LOBBYERR_NOT_SIGNED_IN), without fid, T-number or access ID
    // (LOBBYERR_UNDEFINED), refused, or not in the answer.
    ADDRESSBOOK_DATA* GetAddressData(const char* fid);
    // Adds buddy fid to group (form-encoded, cut to 80 characters) with an
    // optional nickname and merges the reply's entry. 1, or 0:
    // LOBBYERR_OWN_TNUMBER for oneself, LOBBYERR_UNDEFINED when not signed
    // in or an argument is missing, or the server's error number.
    int AdrAddUser(const char* fid, const char* group, const char* nick);
    // Deletes buddy fid on the server, then from the list (its entry's
    // pointer dies). 1, or 0 (not signed in, no access ID, refused).
    int AdrDelUser(char* fid);
    // Buddy fid's presence ("?MD=ADR&ACT=GET" with our address). 1 and
    // *status (when given); 0 when not signed in or without local address,
    // refused (server error number), a reply without exactly one entry
    // (LOBBYERR_BUDDY_DATA_FAILED) or a status number not known. The list
    // is not changed.
    int GetUserStatus(const char* fid, USERSTATUSTYPE* status);

    // Voice mail, history, ads (main thread, except HistoryPutBody)
    // Takes the voice-mail server from the last reply's VMS tag, else from
    // the profile's value for the user's section. 1, or 0 without a lent
    // record. No network.
    int UpdateVmsInfo();
    // Fetches the user's voice-mail list ("?MD=VMG" with the access ID) from
    // the voice-mail server (its host part; HTTPS when the lobby is), in
    // place of the old one. 1 when the reply held entries; 0 for none or no
    // answer (LOBBYERR_NO_SERVER). Blocks for the fetch.
    int GetVMSData();
    // The fetched list: count, entry i (null out of range; valid until the
    // next GetVMSData), a new entry among them, and a flag set on entry i
    // (1, or 0 out of range). No network.
    int GetVMSCount();
    CVmsItem* GetVMSItem(int i);
    int IsGetNewVmsItem();
    int SetVMSItemFlag(int i, int flag);
    // The voice-mail server UpdateVmsInfo took.
    std::string GetVMSAddress() { return m_strVmsAddress; }
    // Runs HistoryPutBody for fid (cut to 19 characters) on a history thread
    // and posts its result as WM_HISTORY_PUT_RESULT while still signed in.
    // Returns 1 at once.
    int HistoryPut(const char* fid);
    // "?MD=HIS&ACT=PUT": records a call with fid. 0 taken, the server's
    // error number when refused, LOBBYERR_CONNECTION_LOST for no answer,
    // LOBBYERR_UNDEFINED without fid; 0 too, with LOBBYERR_NOT_SIGNED_IN set,
    // when not signed in. Any thread; blocks for the fetch.
    int HistoryPutBody(const char* fid);
    // "?MD=HIS&ACT=GET": the call history (with fid only, when given); the
    // reply is GetLastReply's. 1, or 0 (LOBBYERR_NOT_SIGNED_IN, no answer,
    // the server's error number).
    int HistoryGet(const char* fid);
    // Writes the sign-in reply's ads as a scrolling HTML page in the user's
    // data folder, with a copy of the style sheet shipped beside the
    // library. 1 written (its name is GetADFilename's), 0 without ads or
    // when the file cannot be written.
    int WriteADFile();
    std::string GetADFilename() { return m_strADFile; }
    // The text of the last reply of a command run on the caller's thread
    // (the worker threads' replies are not kept). Main thread.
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
