/*
 * Records from the default input device and passes the sound on in blocks of exactly
 * kBlockSamples. Open prepares the stream, Start and Stop run it, and Close gives it back; in
 * between, PortAudio calls StreamCallback, where Deliver gathers samples and calls m_onBlock.
 * State changes take m_lock first and ApiLock second. The stream callbacks take neither, because
 * Stop and Close wait for them with both held; for the same reason the capture callback must not
 * call Open, Start, Stop or Close.
 */
#include "platform/audio/PortAudioInput.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>

#include "platform/DebugOutput.h"

namespace audio {

namespace {
constexpr double kLeastLatency = 0.04;  // seconds; less underruns on a busy desktop
}

bool CPortAudioInput::Fail(const std::string& why) {
    {
        // A lock of its own, since Fail is called with m_lock already held and a std::mutex cannot
        // be taken twice by one thread.
        std::lock_guard e(m_errorLock);
        m_error = why;
    }
    DebugPrintf("audio input: %s\n", why.c_str());
    return false;
}

std::string CPortAudioInput::LastError() const {
    std::lock_guard g(m_errorLock);
    // A recorded error wins; the lost device is mentioned only when there is no other text.
    if (m_error.empty() && m_deviceLost) return "the recording device stopped by itself";
    return m_error;
}

bool CPortAudioInput::Open(CaptureCallback onBlock) {
    std::lock_guard g(m_lock);
    if (m_stream) return Fail("the recording device is already open");
    if (!onBlock) return Fail("no capture callback given");
    auto session = std::make_unique<CPortAudioSession>();
    if (!session->Ok()) return Fail(session->Error());

    // Declared after session, so an early return releases this lock first; the session's
    // destructor then takes the same lock itself.
    std::lock_guard api(CPortAudioSession::ApiLock());
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info) return Fail("there is no default recording device");
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    params.suggestedLatency = std::max(info->defaultLowInputLatency, kLeastLatency);
    // The callback is in place before the stream that will use it exists, and is taken back if
    // opening fails.
    m_onBlock = std::move(onBlock);
    m_filled = 0;
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &params, nullptr, kSampleRate, kBlockSamples, paClipOff,
                                &StreamCallback, this);
    if (err != paNoError) {
        m_onBlock = nullptr;
        return Fail(std::string("cannot open the recording device \"") + info->name +
                    "\" at 8000 Hz mono: " + CPortAudioSession::ErrorText(err));
    }
    Pa_SetStreamFinishedCallback(stream, &StreamFinished);
    m_stream = stream;
    m_session = std::move(session);
    {
        std::lock_guard e(m_errorLock);
        m_error.clear();
    }
    return true;
}

bool CPortAudioInput::Start() {
    std::lock_guard g(m_lock);
    if (!m_stream) {
        // Keep the reason a failed Open gave: it is the one worth reading.
        {
            std::lock_guard e(m_errorLock);
            if (!m_error.empty()) return false;
        }
        return Fail("the recording device is not open");
    }
    if (m_started) return true;
    std::lock_guard api(CPortAudioSession::ApiLock());
    // Both flags are cleared before the stream starts, because its callbacks may run before
    // Pa_StartStream returns and StreamFinished goes by m_stopping.
    m_stopping = false;
    m_deviceLost = false;
    PaError err = Pa_StartStream(m_stream);
    if (err != paNoError)
        return Fail("cannot start recording: " + CPortAudioSession::ErrorText(err));
    m_started = true;
    return true;
}

void CPortAudioInput::Stop() {
    std::lock_guard g(m_lock);
    if (!m_stream || !m_started) return;
    std::lock_guard api(CPortAudioSession::ApiLock());
    // Set before the call, so that StreamFinished, which runs as the stream ends, does not take a
    // requested stop for a lost device.
    m_stopping = true;
    PaError err = Pa_StopStream(m_stream);  // returns once the callback has ended
    if (err != paNoError) Fail("cannot stop recording: " + CPortAudioSession::ErrorText(err));
    m_started = false;
    // Samples short of a whole block are discarded, so the next Start does not join old sound to
    // new. This has to wait until the callback, which also uses m_filled, has ended.
    m_filled = 0;
}

void CPortAudioInput::Close() {
    std::lock_guard g(m_lock);
    if (!m_stream) return;
    {
        std::lock_guard api(CPortAudioSession::ApiLock());
        m_stopping = true;
        PaError err = Pa_CloseStream(m_stream);  // stops a running stream first
        if (err != paNoError)
            Fail("cannot close the recording device: " + CPortAudioSession::ErrorText(err));
    }
    m_stream = nullptr;
    m_started = false;
    m_onBlock = nullptr;
    // Outside the ApiLock scope above, because the session's destructor takes that lock.
    m_session.reset();
}

int CPortAudioInput::StreamCallback(const void* input, void*, unsigned long frames,
                                    const PaStreamCallbackTimeInfo*, unsigned long, void* self) {
    auto* me = static_cast<CPortAudioInput*>(self);
    if (input) me->Deliver(static_cast<const int16_t*>(input), frames);
    return paContinue;
}

void CPortAudioInput::Deliver(const int16_t* samples, unsigned long frames) {
    // PortAudio gives 160 frames a call as asked; gather anyway, so a host
    // that splits buffers still yields whole 20 ms blocks.
    while (frames > 0) {
        // Takes what the block still lacks at most: with 100 samples gathered and 220 arriving, 60
        // complete the first block and the other 160 make a second.
        int take = static_cast<int>(std::min<unsigned long>(frames, kBlockSamples - m_filled));
        std::memcpy(m_block + m_filled, samples, sizeof(int16_t) * static_cast<size_t>(take));
        m_filled += take;
        samples += take;
        frames -= static_cast<unsigned long>(take);
        if (m_filled == kBlockSamples) {
            m_filled = 0;
            // m_block is filled again by the samples that follow, so the receiver must use or copy
            // them before it returns.
            m_onBlock(m_block, kBlockSamples);
        }
    }
}

void CPortAudioInput::StreamFinished(void* self) {
    auto* me = static_cast<CPortAudioInput*>(self);
    if (me->m_stopping) return;
    // The stream ended by itself: the device went away. m_lock may be held
    // by a Stop that waits for this very callback, so only a debug line here.
    me->m_deviceLost = true;
    OutputDebugString("audio input: the recording device stopped by itself\n");
}

}  // namespace audio
