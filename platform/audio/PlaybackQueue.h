#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace audio {

// Blocks waiting to be played, taken sample by sample by the device's pace.
// A fixed ring, allocated once; the device thread and the writer meet under
// a short lock.
class CPlaybackQueue {
public:
    explicit CPlaybackQueue(int blocks);

    // Copies one block of 1 to kBlockSamples samples; false with the reason
    // when the count is wrong or the ring is full.
    bool Put(const int16_t* samples, int count, std::string* why);
    // Fills n samples: queued ones first, silence for the rest. Returns how
    // many were queued ones; *finished counts the blocks played to their end.
    int Take(int16_t* out, int n, int* finished);
    // Empties the ring; returns the number of blocks dropped.
    int Drop();

private:
    struct Block {
        std::vector<int16_t> samples;
        int count = 0;
        int played = 0;
    };
    std::mutex m_lock;
    std::vector<Block> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
};

}  // namespace audio
