/*
 * Computes every sample from its number alone and keeps no state. Blocks therefore join smoothly
 * only if the caller passes as first the count of samples already played.
 */
#include "service/GatewaySounds.h"

#include <cmath>

namespace service::gateway_sounds {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLevel = 6000.0;  // about -15 dBm0

int16_t Sine(double hz, int64_t sample) {
    return static_cast<int16_t>(kLevel *
                                std::sin(2.0 * kPi * hz * static_cast<double>(sample) / kRate));
}

}  // namespace

void DialTone(int64_t first, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = Sine(400.0, first + i);
}

void Ringback(int64_t first, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        const int64_t s = first + i;
        // The cycle is 24000 samples: 0 to 7999 sound, 8000 to 23999 are silent.
        out[i] = (s % (3 * kRate)) < kRate ? Sine(425.0, s) : 0;
    }
}

void Beep(int64_t first, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = Sine(1000.0, first + i);
}

void Announcement(int64_t first, int16_t* out, int n) {
    // 2640 samples per tone, so sample 3000 falls in the second, 1400 Hz. The test against 3 *
    // kPart keeps the index below 3; silence begins at sample 7920.
    constexpr int64_t kPart = kRate * 330 / 1000;
    const double tones[3] = {950.0, 1400.0, 1800.0};
    for (int i = 0; i < n; ++i) {
        const int64_t s = first + i;
        out[i] = s < 3 * kPart ? Sine(tones[s / kPart], s) : 0;
    }
}

}  // namespace service::gateway_sounds
