#pragma once
#include <cstdint>

namespace service {

// The sounds of the gateway's simulated telephone line: 8000 Hz 16-bit
// samples, numbered from the start of each sound.
namespace gateway_sounds {

constexpr int kRate = 8000;
// The prompt: a steady 400 Hz dial tone.
void DialTone(int64_t firstSample, int16_t* out, int n);
// Ringback: 425 Hz, one second on, two seconds off.
void Ringback(int64_t firstSample, int16_t* out, int n);
// The announcement: 950, 1400 and 1800 Hz for 330 ms each, then silence.
void Announcement(int64_t firstSample, int16_t* out, int n);
constexpr int kAnnouncementMs = 1200;
// A 1000 Hz beep.
void Beep(int64_t firstSample, int16_t* out, int n);

}  // namespace gateway_sounds
}  // namespace service
