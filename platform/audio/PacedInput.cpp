/*
 * Feeds a capture callback one fixed block per clock tick from samples loaded in advance. Open
 * loads them and stores the callback, Start runs the clock, and Tick works on the clock's thread
 * without m_lock. That holds because samples and callback change only while the clock is stopped.
 */
#include "platform/audio/PacedInput.h"

#include <algorithm>
#include <cstring>

#include "platform/DebugOutput.h"
#include "platform/audio/WavReader.h"

namespace audio {

bool CPacedInput::Fail(const std::string& why) {
    {
        // The error has its own lock so that a callback can read it while Stop holds m_lock and
        // waits for that very tick.
        std::lock_guard e(m_errorLock);
        m_error = why;
    }
    DebugPrintf("audio input: %s\n", why.c_str());
    return false;
}

bool CPacedInput::Open(CaptureCallback onBlock) {
    std::lock_guard g(m_lock);
    if (m_open) return Fail("the recording device is already open");
    if (!onBlock) return Fail("no capture callback given");
    m_samples.clear();
    if (!m_path.empty()) {
        CWavReader reader;
        if (!reader.Load(m_path)) return Fail(reader.Error());
        m_samples = reader.Samples();
    }
    m_onBlock = std::move(onBlock);
    m_position = 0;
    // Set only after loading has succeeded, so a failed Open can be tried again.
    m_open = true;
    {
        std::lock_guard e(m_errorLock);
        m_error.clear();
    }
    return true;
}

bool CPacedInput::Start() {
    std::lock_guard g(m_lock);
    if (!m_open) {
        // Keep the reason a failed Open gave: it is the one worth reading.
        {
            std::lock_guard e(m_errorLock);
            if (!m_error.empty()) return false;
        }
        return Fail("the recording device is not open");
    }
    if (m_clock.Running()) return true;
    if (!m_clock.Start([this] { Tick(); })) return Fail("cannot start the capture thread");
    return true;
}

void CPacedInput::Stop() {
    std::lock_guard g(m_lock);
    // Joins the clock thread with m_lock held, so Tick must not take that lock. The position is
    // kept, and Start resumes from it.
    m_clock.Stop();
}

void CPacedInput::Close() {
    std::lock_guard g(m_lock);
    // The clock ends first because a running tick still uses the callback and the samples.
    m_clock.Stop();
    m_open = false;
    m_onBlock = nullptr;
    m_samples.clear();
    m_samples.shrink_to_fit();
}

std::string CPacedInput::LastError() const {
    std::lock_guard g(m_errorLock);
    return m_error;
}

void CPacedInput::Tick() {
    size_t left = m_samples.size() - m_position;
    size_t take = std::min<size_t>(left, kBlockSamples);
    if (take > 0) std::memcpy(m_block, m_samples.data() + m_position, take * sizeof(int16_t));
    // Pads a short block with silence: 400 samples give 160, 160, then 80 plus 80 zeros. After
    // that take is 0 and the position stays at the end, so the subtraction above cannot wrap.
    std::fill(m_block + take, m_block + kBlockSamples, int16_t{0});
    m_position += take;
    m_onBlock(m_block, kBlockSamples);
}

}  // namespace audio
