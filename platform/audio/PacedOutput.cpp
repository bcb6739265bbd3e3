#include "platform/audio/PacedOutput.h"

#include "platform/DebugOutput.h"

namespace audio {

void CPacedOutput::SetError(const std::string& why) {
    DebugPrintf("audio output: %s\n", why.c_str());
    std::lock_guard g(m_errorLock);
    m_error = why;
}

std::string CPacedOutput::LastError() const {
    std::lock_guard g(m_errorLock);
    return m_error;
}

bool CPacedOutput::Open(PlayedCallback onPlayed) {
    std::lock_guard g(m_lock);
    if (m_open) {
        SetError("the playing device is already open");
        return false;
    }
    if (!onPlayed) {
        SetError("no played callback given");
        return false;
    }
    if (!m_path.empty() && !m_writer.Open(m_path)) {
        SetError(m_writer.Error());
        return false;
    }
    m_onPlayed = std::move(onPlayed);
    m_writeFailed = false;
    m_queue.Drop();
    {
        std::lock_guard e(m_errorLock);
        m_error.clear();
    }
    if (!m_clock.Start([this] { Tick(); })) {
        m_writer.Close();
        SetError("cannot start the playback thread");
        return false;
    }
    m_open = true;
    m_accepting = true;
    return true;
}

bool CPacedOutput::Write(const int16_t* samples, int count) {
    // No state lock: Write comes from the media thread while the clock plays,
    // and the queue has a lock of its own. A Write racing Close is refused
    // or handed back by Close's drop.
    if (!m_accepting) {
        SetError("the playing device is not open");
        return false;
    }
    std::string why;
    if (!m_queue.Put(samples, count, &why)) {
        SetError(why);
        return false;
    }
    return true;
}

void CPacedOutput::ReportDropped() {
    for (int n = m_queue.Drop(); n > 0; --n) m_onPlayed();
}

void CPacedOutput::Reset() {
    std::lock_guard g(m_lock);
    if (m_open) ReportDropped();
}

void CPacedOutput::Close() {
    std::lock_guard g(m_lock);
    if (!m_open) return;
    m_accepting = false;
    m_clock.Stop();
    ReportDropped();
    m_writer.Close();
    m_open = false;
    m_onPlayed = nullptr;
}

void CPacedOutput::Tick() {
    int finished = 0;
    int real = m_queue.Take(m_block, kBlockSamples, &finished);
    if (real > 0 && m_writer.IsOpen() && !m_writeFailed && !m_writer.Append(m_block, real)) {
        m_writeFailed = true;  // keep playing (the call goes on), stop recording
        SetError(m_writer.Error());
    }
    for (; finished > 0; --finished) m_onPlayed();
}

}  // namespace audio
