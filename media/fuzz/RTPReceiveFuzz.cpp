// Any datagram, of any length and content, goes through the receive
// decoder without reading past its end. The playback device accepts every
// block and reports it played at once, so the playback path runs too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media/RTPReceiver.h"
#include "media/WaveOut.h"
#include "platform/audio/AudioDevice.h"

namespace {
class CAcceptingOutput : public audio::CAudioOutput {
public:
    bool Open(audio::PlayedCallback onPlayed) override {
        m_onPlayed = std::move(onPlayed);
        return true;
    }
    bool Write(const int16_t* samples, int count) override {
        for (int i = 0; i < count; ++i) m_sum = m_sum + samples[i];
        m_onPlayed();
        return true;
    }
    void Reset() override {}
    void Close() override {}
    std::string LastError() const override { return {}; }
    int64_t m_sum = 0;

private:
    audio::PlayedCallback m_onPlayed;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CWaveOut* out = [] {
        auto* o = new CWaveOut;
        o->Open(8, 320, std::make_unique<CAcceptingOutput>());
        return o;
    }();
    static CRTPReceiver receiver(out);
    // As the receive step does: a record of 512 bytes holds the datagram,
    // longer ones are cut.
    CReceiveRecord* r = receiver.TakeFreeRecord();
    if (!r) return 0;
    size_t n = size < sizeof r->data ? size : sizeof r->data;
    // Copy into an exact-size heap block first so the sanitizer sees the
    // datagram's real end.
    auto exact = std::make_unique<uint8_t[]>(n ? n : 1);
    for (size_t i = 0; i < n; ++i) exact[i] = data[i];
    receiver.Decode(exact.get(), static_cast<int>(n));
    r->length = static_cast<int>(n);
    for (size_t i = 0; i < n; ++i) r->data[i] = data[i];
    receiver.QueueRecord(r);
    receiver.DecodeQueued();
    return 0;
}
