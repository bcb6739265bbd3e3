/*
 * Splits a descriptor's bytes into a queue of lines. Each Fill does at most one read and queues
 * the lines it completes, keeping the unfinished rest for the next call, and Next hands them out
 * in order.
 */
#include "app/cli/LineSource.h"

#include <errno.h>
#include <unistd.h>

CLineSource::CLineSource(int fd, bool ownsFd, size_t maxLine)
    : m_fd(fd), m_ownsFd(ownsFd), m_maxLine(maxLine) {}

CLineSource::~CLineSource() {
    if (m_ownsFd && m_fd >= 0) close(m_fd);
}

bool CLineSource::Fill() {
    if (m_ended) return false;
    char buffer[4096];
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n < 0) {
        // Nothing there yet, or an interrupted read, is not the end: the caller may try again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    }
    if (n <= 0) {  // the end, or an input that cannot be read on
        m_ended = true;
        // A last line without a newline counts, but not the tail of an overlong one, whose cut
        // form is already queued.
        if (!m_partial.empty() && !m_dropping) m_lines.push_back(m_partial);
        m_partial.clear();
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\n') {
            if (!m_dropping) m_lines.push_back(m_partial);
            m_partial.clear();
            m_dropping = false;
            continue;
        }
        if (m_dropping) continue;
        m_partial += c;
        if (m_partial.size() > m_maxLine) {
            m_lines.push_back(m_partial);  // too long: the reader refuses it
            m_partial.clear();
            m_dropping = true;
        }
    }
    return true;
}

bool CLineSource::Next(std::string& line) {
    if (m_lines.empty()) return false;
    line = std::move(m_lines.front());
    m_lines.pop_front();
    return true;
}
