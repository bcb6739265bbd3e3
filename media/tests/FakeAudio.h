/*
 * Imitates an audio input and output without threads or timing of their own: callbacks run on the
 * thread that calls Deliver or Played, and written samples are kept for inspection. Open stores
 * the callback, so it has to succeed before either is used. The failure flags are read at the
 * moment of the call, so a test sets them beforehand.
 */
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"

// Devices driven by the test: the test delivers capture blocks and decides
// when written blocks count as played.
class CFakeInput : public audio::CAudioInput {
public:
    bool failOpen = false;
    bool Open(audio::CaptureCallback onBlock) override {
        if (failOpen) return false;
        m_onBlock = std::move(onBlock);
        return true;
    }
    // The assignment yields true, so starting does not fail.
    bool Start() override { return m_running = true; }
    void Stop() override { m_running = false; }
    void Close() override { m_running = false; }
    std::string LastError() const override { return "fake device refused"; }
    void Deliver(const std::vector<int16_t>& block) {
        // Blocks delivered before Start or after Stop are dropped.
        if (m_running) m_onBlock(block.data(), static_cast<int>(block.size()));
    }

private:
    audio::CaptureCallback m_onBlock;
    std::atomic<bool> m_running{false};
};

class CFakeOutput : public audio::CAudioOutput {
public:
    bool failOpen = false;
    bool refuseWrites = false;
    bool Open(audio::PlayedCallback onPlayed) override {
        if (failOpen) return false;
        m_onPlayed = std::move(onPlayed);
        return true;
    }
    bool Write(const int16_t* samples, int count) override {
        if (refuseWrites) return false;
        std::lock_guard lock(m_lock);
        // Copies the samples, so the record stays right when the caller reuses its buffer.
        m_blocks.emplace_back(samples, samples + count);
        return true;
    }
    void Reset() override {}
    void Close() override {}
    std::string LastError() const override { return "fake device refused"; }
    // Reports n blocks as played.
    void Played(int n = 1) {
        // The count is not checked against the blocks written, so a test can send surplus notices.
        for (int i = 0; i < n; ++i) m_onPlayed();
    }
    std::vector<std::vector<int16_t>> Blocks() const {
        std::lock_guard lock(m_lock);
        return m_blocks;
    }
    // Every written sample, in order.
    std::vector<int16_t> Samples() const {
        std::lock_guard lock(m_lock);
        std::vector<int16_t> all;
        // Block borders vanish here: two blocks of 160 samples become one run of 320.
        for (const auto& b : m_blocks) all.insert(all.end(), b.begin(), b.end());
        return all;
    }

private:
    audio::PlayedCallback m_onPlayed;
    mutable std::mutex m_lock;
    std::vector<std::vector<int16_t>> m_blocks;
};
