#pragma once
#include <string>
#include <vector>

// Header codes of the reader's table. Timestamp shares 31 with Record-Route.
enum SIPHeaderCode {
    HDR_FROM = 11,
    HDR_TO = 12,
    HDR_CALL_ID = 13,
    HDR_CSEQ = 14,
    HDR_VIA = 15,
    HDR_MAX_FORWARDS = 16,
    HDR_CONTACT = 17,
    HDR_CONTENT_TYPE = 18,
    HDR_CONTENT_LENGTH = 19,
    HDR_DATE = 20,
    HDR_USER_AGENT = 21,
    HDR_ALLOW = 22,
    HDR_ACCEPT_LANGUAGE = 23,
    HDR_SUPPORTED = 24,
    HDR_EVENT = 25,
    HDR_ALLOW_EVENTS = 26,
    HDR_REFER_TO = 27,
    HDR_REFERRED_BY = 28,
    HDR_ACCEPT_CONTACT = 29,
    HDR_SERVER = 30,
    HDR_RECORD_ROUTE = 31,
    HDR_SLOT_COUNT = 32,
};

// The parse result of one received message. Lines are kept whole as
// received (header name included, CR LF removed).
class CSIPMessage {
public:
    // Cuts text into lines and fills the slots; false when the message is
    // invalid (unknown start line, or a body line outside the SDP set).
    bool Parse(const char* text);
    // The slot a header line goes to by the reader's table (long form first,
    // then compact form, without regard to case), or -1 when none.
    static int HeaderCode(const std::string& line);
    void Clear();

    const std::string& Slot(int code) const { return m_slots[code]; }
    const std::string& StartLine() const { return m_startLine; }
    const std::string& From() const { return m_slots[HDR_FROM]; }
    const std::string& To() const { return m_slots[HDR_TO]; }
    const std::string& CallId() const { return m_slots[HDR_CALL_ID]; }
    const std::string& CSeq() const { return m_slots[HDR_CSEQ]; }
    const std::string& Contact() const { return m_slots[HDR_CONTACT]; }
    const std::string& UserAgent() const { return m_slots[HDR_USER_AGENT]; }
    const std::vector<std::string>& Vias() const { return m_vias; }
    // Each element stored as "Record-Route: " followed by "<...>".
    const std::vector<std::string>& RecordRoutes() const { return m_recordRoutes; }
    long ContentLength() const { return m_contentLength; }
    const std::string& ConnectionLine() const { return m_cLine; }
    const std::string& MediaLine() const { return m_mLine; }

private:
    void TakeHeader(const std::string& line);
    void TakeRecordRoutes(const std::string& line);

    std::string m_startLine;
    std::string m_slots[HDR_SLOT_COUNT];
    std::vector<std::string> m_vias;
    std::vector<std::string> m_recordRoutes;
    long m_contentLength = 0;
    std::string m_cLine;
    std::string m_mLine;
};
