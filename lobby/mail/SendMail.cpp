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

// Host, subject, recipients and sender are single lines of the dialogue and
// the header: a line break inside one would start a command or header of its
// own.
std::string OneLine(const char* text, size_t limit) {
    std::string s = Copy(text, limit);
    for (char& c : s) {
        if (c == '\r' || c == '\n') c = ' ';
    }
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

void SendMail(const char* server, const char* subject, const char* to, const char* from,
              const char* body) {
    try {
        std::thread(SendOneMail, OneLine(server, 255), OneLine(subject, 255), OneLine(to, 255),
                    OneLine(from, 255), Copy(body, 4095))
            .detach();
    } catch (...) {
        // No thread, no mail: nothing is reported back by design.
    }
}
