/*
 * Runs an SMTP dialogue over one blocking TCP socket. Connect opens the socket and exchanges the
 * greeting and HELO, SendMessage sends the envelope, header and body, and Disconnect sends QUIT
 * and closes. Commands go out through SendText and are answered through Get_Response, which
 * compares the reply code; both leave the reason for a failure in m_strError. SendMessage needs a
 * successful Connect first, which m_bConnected records.
 */
#include "lobby/mail/MailConnection.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// No time-outs of its own in the design; a dead server must still not hold
// the thread for ever.
constexpr int kSocketTimeoutSeconds = 60;
}  // namespace

CMailConnection::CMailConnection(std::string host, int port)
    : m_strHost(std::move(host)), m_nPort(port) {
    m_szResponseBuf[0] = '\0';
}

CMailConnection::~CMailConnection() {
    if (m_bConnected) Disconnect();
    CloseSocket();
}

void CMailConnection::CloseSocket() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

bool CMailConnection::SendText(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, so the loop goes on from sent. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error return instead of a SIGPIPE, which would by
        // default end the process.
        const ssize_t n = ::send(m_socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            m_strError = "Socket Error";
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CMailConnection::Get_Response(int expected, const char* errorText) {
    const ssize_t n = ::recv(m_socket, m_szResponseBuf, sizeof m_szResponseBuf - 1, 0);
    if (n <= 0) {
        m_szResponseBuf[0] = '\0';
        m_strError = "Socket Error";
        return false;
    }
    m_szResponseBuf[n] = '\0';
    char code[4] = {};
    // Copies at most three characters into a zeroed four-byte array, so atoi stops there: "550 no
    // such user" gives 550, and with 250 expected the error reads "550:SMTP server error".
    std::memcpy(code, m_szResponseBuf, n >= 3 ? 3 : static_cast<size_t>(n));
    const int received = std::atoi(code);
    if (received != expected) {
        char text[256];
        std::snprintf(text, sizeof text, "%d:%s", received, errorText);
        m_strError = text;
        return false;
    }
    return true;
}

bool CMailConnection::Connect() {
    if (m_bConnected) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_nPort);
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket < 0) {
        m_strError = "Unable to create the socket.";
        return false;
    }
    timeval tv{kSocketTimeoutSeconds, 0};
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The conditions run left to right, so connect is reached only with a found address. The
    // socket already exists here, so a failed lookup has to close it too.
    if (getaddrinfo(m_strHost.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr ||
        ::connect(m_socket, found->ai_addr, found->ai_addrlen) != 0) {
        if (found) freeaddrinfo(found);
        m_strError = "Unable to connect to server";
        CloseSocket();
        return false;
    }
    freeaddrinfo(found);
    if (!Get_Response(220, "SMTP server not available")) {
        m_strError = "Server didn't respond.";
        CloseSocket();
        return false;
    }
    char host[81] = {};
    gethostname(host, sizeof host - 1);
    if (!SendText(std::string("HELO ") + host + "\r\n") ||
        !Get_Response(250, "SMTP server error")) {
        CloseSocket();
        return false;
    }
    m_bConnected = true;
    return true;
}

bool CMailConnection::SendMessage(CMailMessage& message) {
    if (!m_bConnected) {
        m_strError = "Must be connected";
        return false;
    }
    // Building the header first means a mail without recipients fails before any command has been
    // sent.
    if (!message.FormatHeader(m_strMailerName)) {
        m_strError = "No Recipients";
        return false;
    }
    if (!SendText("MAIL From: <" + message.m_strFrom + ">\r\n") ||
        !Get_Response(250, "SMTP server error"))
        return false;
    for (const auto& recipient : message.m_arrRecipients) {
        // A refused recipient does not stop the mail.
        if (!SendText("RCPT TO: <" + recipient.address + ">\r\n")) return false;
        // The result is ignored but the reply must be read, or it would be taken for the answer to
        // the next command.
        Get_Response(250, "SMTP server error");
    }
    if (!SendText("DATA\r\n") || !Get_Response(354, "SMTP server not ready for data")) return false;
    if (!SendText(message.m_strHeader) || !SendText(message.ProtectedBody())) return false;
    if (!SendText("\r\n.\r\n") || !Get_Response(250, "SMTP server error")) return false;
    return true;
}

bool CMailConnection::Disconnect() {
    // Without a session there is nothing to end, so SendOneMail can call this after a failed
    // Connect and rely on Connect's result.
    if (!m_bConnected) return true;
    bool ok = SendText("QUIT\r\n") && Get_Response(221, "SMTP server didn't terminate session");
    CloseSocket();
    m_bConnected = false;
    return ok;
}
