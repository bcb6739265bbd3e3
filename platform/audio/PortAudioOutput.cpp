/*
 * Plays queued blocks on the default output device and calls m_onPlayed once for a block that is
 * played out or dropped by Reset or Close. Write only puts a block into m_queue; PortAudio's
 * StreamCallback takes the samples out at the device's pace. Open, Reset and Close are serialised
 * by m_lock, which Write does without, so a played callback may queue the next block. It must not
 * call Open, Reset or Close, since it can run while m_lock is held.
 */
#include "platform/audio/PortAudioOutput.h"

#include <portaudio.h>

#include <algorithm>

#include "platform/DebugOutput.h"

namespace audio {

namespace {
constexpr double kLeastLatency = 0.04;  // seconds; less underruns on a busy desktop
}

bool CPortAudioOutput::Fail(const std::string& why) {
    DebugPrintf("audio output: %s\n", why.c_str());
    std::lock_guard g(m_errorLock);
    m_error = why;
    return false;
}

std::string CPortAudioOutput::LastError() const {
    std::lock_guard g(m_errorLock);
    if (m_error.empty() && m_deviceLost) return "the playing device stopped by itself";
    return m_error;
}

bool CPortAudioOutput::Open(PlayedCallback onPlayed) {
    std::lock_guard g(m_lock);
    if (m_stream) return Fail("the playing device is already open");
    if (!onPlayed) return Fail("no played callback given");
    auto session = std::make_unique<CPortAudioSession>();
    if (!session->Ok()) return Fail(session->Error());

    // Released before session on an early return, as the session's destructor takes this lock too.
    std::lock_guard api(CPortAudioSession::ApiLock());
    PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info) return Fail("there is no default playing device");
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    params.suggestedLatency = std::max(info->defaultLowOutputLatency, kLeastLatency);
    m_onPlayed = std::move(onPlayed);
    // Starts with an empty ring; blocks dropped here are not reported to the new callback.
    m_queue.Drop();
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, nullptr, &params, kSampleRate, kBlockSamples, paClipOff,
                                &StreamCallback, this);
    if (err != paNoError) {
        m_onPlayed = nullptr;
        return Fail(std::string("cannot open the playing device \"") + info->name +
                    "\" at 8000 Hz mono: " + CPortAudioSession::ErrorText(err));
    }
    Pa_SetStreamFinishedCallback(stream, &StreamFinished);
    // Must precede the start: the stream may call back at once, and StreamFinished reads
    // m_stopping to tell a wanted end from a lost device.
    m_stopping = false;
    m_deviceLost = false;
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        m_stopping = true;
        Pa_CloseStream(stream);
        m_onPlayed = nullptr;
        return Fail("cannot start playing: " + CPortAudioSession::ErrorText(err));
    }
    // Set only once the stream runs, so after a failed Open m_stream stays null and Reset and
    // Close do nothing.
    m_stream = stream;
    m_session = std::move(session);
    {
        std::lock_guard e(m_errorLock);
        m_error.clear();
    }
    m_accepting = true;
    return true;
}

bool CPortAudioOutput::Write(const int16_t* samples, int count) {
    if (!m_accepting) return Fail("the playing device is not open");
    std::string why;
    if (!m_queue.Put(samples, count, &why)) return Fail(why);
    return true;
}

void CPortAudioOutput::ReportDropped() {
    // The count is fixed before the first call, so blocks queued by the callback itself do not
    // lengthen the loop. A partly played block counts as one: three waiting blocks give three
    // calls.
    for (int n = m_queue.Drop(); n > 0; --n) m_onPlayed();
}

void CPortAudioOutput::Reset() {
    std::lock_guard g(m_lock);
    if (m_stream) ReportDropped();
}

void CPortAudioOutput::Close() {
    std::lock_guard g(m_lock);
    if (!m_stream) return;
    // Writes are turned away first, before the ring is emptied below.
    m_accepting = false;
    {
        std::lock_guard api(CPortAudioSession::ApiLock());
        m_stopping = true;
        // Abort, not stop: what is still queued is handed back below, not
        // played to its end.
        PaError err = Pa_AbortStream(m_stream);
        // A stream that has already stopped is no error here; it still has to be closed.
        if (err != paNoError && err != paStreamIsStopped) {
            Fail("cannot stop playing: " + CPortAudioSession::ErrorText(err));
        }
        err = Pa_CloseStream(m_stream);
        if (err != paNoError)
            Fail("cannot close the playing device: " + CPortAudioSession::ErrorText(err));
    }
    m_stream = nullptr;
    // Comes after the stream is closed, when StreamCallback no longer takes from the ring, and
    // before m_onPlayed is cleared, because it calls it.
    ReportDropped();
    m_onPlayed = nullptr;
    m_session.reset();
}

int CPortAudioOutput::StreamCallback(const void*, void* output, unsigned long frames,
                                     const PaStreamCallbackTimeInfo*, unsigned long, void* self) {
    auto* me = static_cast<CPortAudioOutput*>(self);
    int finished = 0;
    me->m_queue.Take(static_cast<int16_t*>(output), static_cast<int>(frames), &finished);
    // Take has released the queue's lock by now, so the callback can call Write. A block played
    // only in part is not reported until a later call finishes it.
    for (; finished > 0; --finished) me->m_onPlayed();
    return paContinue;
}

void CPortAudioOutput::StreamFinished(void* self) {
    auto* me = static_cast<CPortAudioOutput*>(self);
    if (me->m_stopping) return;
    me->m_deviceLost = true;
    OutputDebugString("audio output: the playing device stopped by itself\n");
}

}  // namespace audio
