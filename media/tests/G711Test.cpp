/*
 * Checks the u-law coder in both directions against spandsp, over the whole input range: all 65536
 * samples for encoding and all 256 codes for decoding. Fixed values and a decode-then-encode round
 * trip add checks that do not depend on the reference.
 */
#include <gtest/gtest.h>

extern "C" {
// spandsp's headers need this order.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
// clang-format on
}

#include "media/G711.h"

// The reference is spandsp's u-law coder, an independent implementation of
// the standard.

TEST(G711, EncoderMatchesStandardOnEverySampleWithLowBitsCleared) {
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int v = -32768; v <= 32767; ++v) {
        int16_t sample = static_cast<int16_t>(v);
        uint8_t code = 0;
        EncodeULaw(&sample, &code, 1);
        // Our encoder ignores the two lowest bits, so the reference gets them cleared: 7 is
        // compared with the code for 4, and -1 with the code for -4.
        uint8_t expected = linear_to_ulaw(static_cast<int16_t>(v & ~3));
        ASSERT_EQ(code, expected) << "sample " << v;
    }
}

TEST(G711, DecoderMatchesStandardOnAllCodes) {
    for (int c = 0; c < 256; ++c) {
        uint8_t code = static_cast<uint8_t>(c);
        int16_t sample = 0;
        DecodeULaw(&code, &sample, 1);
        ASSERT_EQ(sample, ulaw_to_linear(code)) << "code " << c;
    }
}

// Samples 0 to 3 differ only in the two ignored bits and share the code 0xFF. The extremes take
// the codes 0x00 and 0x80, which decode to -32124 and 32124, not to the full 16-bit range.
TEST(G711, KnownValues) {
    const int16_t samples[] = {0, 1, 2, 3, -32768, 32767};
    const uint8_t expected[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80};
    uint8_t codes[6];
    EXPECT_EQ(EncodeULaw(samples, codes, 6), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(codes[i], expected[i]) << "sample " << samples[i];

    const uint8_t in[] = {0x00, 0x7F, 0x80, 0xFF};
    int16_t out[4];
    EXPECT_EQ(DecodeULaw(in, out, 4), 4);
    EXPECT_EQ(out[0], -32124);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 32124);
    EXPECT_EQ(out[3], 0);
}

TEST(G711, DecodeThenEncodeGivesEveryCodeBack0x7FExcepted) {
    uint8_t codes[256];
    for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
    int16_t samples[256];
    uint8_t again[256];
    DecodeULaw(codes, samples, 256);
    EncodeULaw(samples, again, 256);
    for (int c = 0; c < 256; ++c) {
        if (c == 0x7F) {
            EXPECT_EQ(again[c], 0xFF);  // 0x7F and 0xFF both mean 0
        } else {
            EXPECT_EQ(again[c], c) << "code " << c;
        }
    }
}
