#pragma once
#include <ctime>
#include <string>
#include <vector>

// One plain-text mail: sender, subject, body and recipients, and the header
// built for sending.
class CMailMessage {
public:
    struct Recipient {
        std::string name;
        std::string address;
    };

    // Splits a ";"-separated recipient text ("Name <addr>" or "addr").
    void AddMultipleRecipients(const std::string& to);
    void AddRecipient(const std::string& address, const std::string& name = "");
    // False with no recipients.
    bool FormatHeader(const std::string& mailerName);
    // The body as it goes after DATA: ends with CRLF, lone dots doubled.
    std::string ProtectedBody() const;

    std::string m_strFrom;
    std::string m_strSubject;
    std::string m_strBody;
    std::vector<Recipient> m_arrRecipients;
    std::string m_strHeader;
    std::time_t m_tDateTime = 0;
};
