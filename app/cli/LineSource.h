#pragma once
#include <deque>
#include <string>

// Lines from a file descriptor (standard input or a script), read without
// blocking. A line longer than the limit is handed on cut to it plus one
// byte, so the reader refuses it whole; the rest of it is dropped.
class CLineSource {
public:
    CLineSource(int fd, bool ownsFd, size_t maxLine);
    ~CLineSource();
    CLineSource(const CLineSource&) = delete;
    CLineSource& operator=(const CLineSource&) = delete;

    int Fd() const { return m_fd; }
    // Reads what is there now (call when poll says readable, or at any time
    // for a regular file). False once the end of input is reached.
    bool Fill();
    // The next complete line (without its newline), if any.
    bool Next(std::string& line);
    // True when the input has ended and every line was taken.
    bool Finished() const { return m_ended && m_lines.empty(); }

private:
    int m_fd;
    bool m_ownsFd;
    size_t m_maxLine;
    std::string m_partial;
    bool m_dropping = false;
    bool m_ended = false;
    std::deque<std::string> m_lines;
};
