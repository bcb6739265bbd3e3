/*
 * Converts between 16-bit samples and G.711 u-law bytes by table look-up. Both tables are computed
 * at compile time from the two formula functions below, so the run-time loops need no start-up
 * call and share no changing state.
 */
#include "media/G711.h"

#include <array>

namespace {

constexpr int kBias = 0x84;
constexpr int kClip = 32635;

// The standard u-law encoder on a 16-bit sample.
constexpr uint8_t ULawFromLinear(int sample) {
    // Traced for 1000: the bias makes it 1132, whose top bit 0x400 gives exponent 3; the mantissa
    // is 1, and inverting 0x31 gives 0xCE, which decodes to 988.
    int sign = 0;
    if (sample < 0) {
        sample = -sample;
        sign = 0x80;
    }
    if (sample > kClip) sample = kClip;
    sample += kBias;
    int exponent = 7;
    // The bias keeps bit 7 or a higher one set, so the search ends on a set bit.
    for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    int mantissa = (sample >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

constexpr int16_t LinearFromULaw(uint8_t code) {
    int u = static_cast<uint8_t>(~code);
    int t = (((u & 0x0F) << 3) + kBias) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) ? (kBias - t) : (t - kBias));
}

// Index: the sample shifted right by 2 (sign kept), low 14 bits; entry: the
// code of index * 4 read as a signed 16-bit sample.
constexpr std::array<uint8_t, 16384> MakeEncodeTable() {
    std::array<uint8_t, 16384> table{};
    for (int i = 0; i < 16384; ++i) {
        table[i] = ULawFromLinear(static_cast<int16_t>(static_cast<uint16_t>(i * 4)));
    }
    return table;
}

constexpr std::array<int16_t, 256> MakeDecodeTable() {
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = LinearFromULaw(static_cast<uint8_t>(i));
    return table;
}

constexpr auto kEncode = MakeEncodeTable();
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

int EncodeULaw(const int16_t* samples, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = kEncode[(samples[i] >> 2) & 0x3FFF];
    return n;
}

int DecodeULaw(const uint8_t* codes, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = kDecode[codes[i]];
    return n;
}
