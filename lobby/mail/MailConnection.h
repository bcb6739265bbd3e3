#pragma once
#include <string>

#include "lobby/mail/MailMessage.h"

// One SMTP session with a server: connect and HELO, send one message,
// QUIT. Each step checks the reply code; the last error text says why a
// step failed.
class CMailConnection {
public:
    explicit CMailConnection(std::string host, int port = 25);
    ~CMailConnection();  // sends QUIT while connected
    CMailConnection(const CMailConnection&) = delete;
    CMailConnection& operator=(const CMailConnection&) = delete;

    bool Connect();
    bool SendMessage(CMailMessage& message);
    bool Disconnect();
    const std::string& GetLastError() const { return m_strError; }
    bool IsConnected() const { return m_bConnected; }

private:
    bool Get_Response(int expected, const char* errorText);
    bool SendText(const std::string& text);
    void CloseSocket();

    std::string m_strHost;
    int m_nPort;
    std::string m_strMailerName = "QMT Mail";
    bool m_bConnected = false;
    std::string m_strError = "OK";
    int m_socket = -1;
    char m_szResponseBuf[1024];
};
