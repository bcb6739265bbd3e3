#include <Lobby.h>

#include <thread>

#include "lobby/mail/MailConnection.h"
#include "lobby/mail/MailMessage.h"

namespace {
std::string Copy(const char* text, size_t limit) {
    if (text == nullptr) return {};
    std::string s = text;
    if (s.size() > limit) s.resize(limit);
    return s;
}

int SendOneMail(const std::string& server, const std::string& subject, const std::string& to,
                const std::string& from, const std::string& body) {
    CMailConnection connection(server, 25);
    CMailMessage message;
    message.m_strFrom = from;
    message.m_strSubject = subject;
    message.m_strBody = body;
    message.AddMultipleRecipients(to);
    const bool ok = connection.Connect() && connection.SendMessage(message);
    const bool closed = connection.Disconnect();
    return ok && closed ? 0 : -1;
}
}  // namespace

void SendMail(const char* server, const char* subject, const char* to, const char* from, const char* body) {
    try {
        std::thread(SendOneMail, Copy(server, 255), Copy(subject, 255), Copy(to, 255), Copy(from, 255),
                    Copy(body, 4095))
            .detach();
    } catch (...) {
        // No thread, no mail: nothing is reported back by design.
    }
}
