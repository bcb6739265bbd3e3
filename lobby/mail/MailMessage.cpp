#include "lobby/mail/MailMessage.h"

void CMailMessage::AddRecipient(const std::string& address, const std::string& name) {
    m_arrRecipients.push_back({name, address});
}

void CMailMessage::AddMultipleRecipients(const std::string& to) {
    size_t start = 0;
    for (;;) {
        const size_t semi = to.find(';', start);
        const std::string piece =
            to.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        const size_t lt = piece.find('<');
        if (lt == std::string::npos) {
            // A ">" alone cannot be misplaced; the piece is a bare address.
            AddRecipient(piece);
        } else {
            const size_t gt = piece.find('>');
            if (gt != std::string::npos && gt < lt) return;  // malformed: keep what came before
            const std::string address =
                piece.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
            AddRecipient(address, piece.substr(0, lt));
        }
        if (semi == std::string::npos) return;
        start = semi + 1;
    }
}

bool CMailMessage::FormatHeader(const std::string& mailerName) {
    if (m_arrRecipients.empty()) return false;
    std::string toText;
    for (size_t i = 0; i < m_arrRecipients.size(); ++i) {
        if (i > 0) toText += ",";
        toText += m_arrRecipients[i].name + "<" + m_arrRecipients[i].address + ">";
    }
    m_tDateTime = std::time(nullptr);
    std::tm local{};
    localtime_r(&m_tDateTime, &local);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %y %H:%M:%S %Z", &local);
    m_strHeader = std::string("Date: ") + date + "\r\nFrom: " + m_strFrom + "\r\nTo: " + toText +
                  "\r\nSubject: " + m_strSubject + "\r\nX-Mailer: <" + mailerName + ">\r\n\r\n";
    return true;
}

std::string CMailMessage::ProtectedBody() const {
    std::string body = m_strBody;
    if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
    if (body.rfind(".\r\n", 0) == 0) body.insert(0, ".");
    // Every line holding a single dot gets a second one; overlapping
    // occurrences ("\r\n.\r\n.\r\n") are all found because the search goes on
    // from the end of the doubled line's leading CRLF.
    size_t at = 0;
    while ((at = body.find("\r\n.\r\n", at)) != std::string::npos) {
        body.insert(at + 2, ".");
        at += 2;
    }
    return body;
}
