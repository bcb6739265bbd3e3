#pragma once
#include <cstdint>

// G.711 u-law by table look-up. EncodeULaw equals the standard encoder
// applied to each sample with its two lowest bits cleared; DecodeULaw is the
// standard decoder. Both return n.
int EncodeULaw(const int16_t* samples, uint8_t* out, int n);
int DecodeULaw(const uint8_t* codes, int16_t* out, int n);
