#pragma once
#include <string>

#include "platform/WorkerThread.h"

// The thread that fetches the user's dial-out PIN: the key (the cached one,
// else a fresh one from the key server), the enciphered PIN from the lobby,
// and the PIN deciphered and checked against its MD5 digest. A cached key
// that deciphers nothing is erased and a fresh one fetched, once. Every
// request carries the lobby session's access ID ("OPTION\AID"), so only
// that session gets the key and the PIN.
class CPINSession : public CWorkerThread {
public:
    // Reply buffers hold this much with their NUL; PINE and MD5PIN at most
    // kMaxValue bytes each.
    static constexpr size_t kReplyLimit = 2048;
    static constexpr size_t kMaxValue = 1008;

    CPINSession();
    ~CPINSession() override;

    void SetUID(const std::string& uid) { m_uid = uid; }
    // Kept only; no request sends it.
    void SetPWD(const std::string& pwd) { m_pwd = pwd; }
    // Read after the thread has ended: the PIN ("" when none was found) and
    // the key that deciphered it.
    const std::string& PIN() const { return m_pin; }
    const std::string& Key() const { return m_key; }

    // How many keys the key server handed out to this session (tests).
    int FreshKeys() const { return m_freshKeys; }

protected:
    void Run() override;

private:
    enum class KeyFrom { Cache, Server, Failed };
    KeyFrom ObtainKey(std::string& key);
    bool ObtainEncipheredPin(std::string& pine, std::string& md5pin);
    std::string Fetch(const std::string& url) const;
    std::string Identity() const;

    std::string m_lookupUrl;
    std::string m_uid;
    std::string m_pwd;
    std::string m_pin;
    std::string m_key;
    int m_freshKeys = 0;
};
