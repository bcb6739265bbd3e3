/*
 * Hands blocks from a writing thread to a playing one through a ring of buffers sized in advance.
 * Put copies a block in behind the newest, Take copies samples out from the oldest on, and Drop
 * forgets what is left. m_head and m_count say which slots are waiting and change only under
 * m_lock.
 */
#include "platform/audio/PlaybackQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/AudioDevice.h"

namespace audio {

CPlaybackQueue::CPlaybackQueue(int blocks) : m_ring(static_cast<size_t>(blocks)) {
    for (auto& b : m_ring) b.samples.resize(kBlockSamples);
}

bool CPlaybackQueue::Put(const int16_t* samples, int count, std::string* why) {
    if (!samples || count <= 0 || count > kBlockSamples) {
        *why = "a block holds 1 to " + std::to_string(kBlockSamples) + " samples, not " +
               std::to_string(count);
        return false;
    }
    std::lock_guard g(m_lock);
    if (m_count == m_ring.size()) {
        *why = "playback queue full (" + std::to_string(m_ring.size()) + " blocks)";
        return false;
    }
    // The first slot behind the newest block, wrapping round: of 8 slots with head 6 and count 3,
    // it is (6 + 3) % 8 = 1.
    Block& b = m_ring[(m_head + m_count) % m_ring.size()];
    std::memcpy(b.samples.data(), samples, sizeof(int16_t) * static_cast<size_t>(count));
    b.count = count;
    b.played = 0;
    ++m_count;
    return true;
}

int CPlaybackQueue::Take(int16_t* out, int n, int* finished) {
    *finished = 0;
    int filled = 0;
    {
        std::lock_guard g(m_lock);
        while (filled < n && m_count > 0) {
            Block& b = m_ring[m_head];
            // A request may span blocks: for 160 samples with 100 left in the head block, 100
            // finish that one and 60 come from the next, which stays at the head with played = 60.
            int take = std::min(n - filled, b.count - b.played);
            std::memcpy(out + filled, b.samples.data() + b.played,
                        sizeof(int16_t) * static_cast<size_t>(take));
            filled += take;
            b.played += take;
            if (b.played == b.count) {
                m_head = (m_head + 1) % m_ring.size();
                --m_count;
                ++*finished;
            }
        }
    }
    std::fill(out + filled, out + n, int16_t{0});
    return filled;
}

int CPlaybackQueue::Drop() {
    std::lock_guard g(m_lock);
    int dropped = static_cast<int>(m_count);
    m_head = 0;
    m_count = 0;
    return dropped;
}

}  // namespace audio
