// One ITU-T G.726 ADPCM encoder or decoder on uniform 16-bit PCM, at 2, 3,
// 4 or 5 bits a sample (16, 24, 32 or 40 kbit/s). The state variables carry
// the Recommendation's names and fixed-point formats; no A-law or mu-law
// conversion and no synchronous coding adjustment.
//
// No shared state: used by the thread that owns it.
#pragma once

#include <cstdint>

class g726_coder {
public:
    g726_coder() { reset(); }

    // Every state variable to its reset value; the code length stays.
    void reset();
    // Chooses the code length, 2 to 5 bits (other values are ignored).
    void set_bits(int n);
    int get_bits() const { return bits; }

    // The code word of one sample, `bits` bits wide.
    int encode(int16_t sample);
    // The sample of one code word; bits above the code length are ignored.
    int16_t decode(int code);

    int32_t bits = 4;
    int32_t A1, A2;
    int32_t AP;
    int32_t B1, B2, B3, B4, B5, B6;
    int32_t DML;
    int32_t DMS;
    int32_t DQ1, DQ2, DQ3, DQ4, DQ5, DQ6;
    int32_t PK1, PK2;
    int32_t SR1, SR2;
    int32_t TD;
    int32_t YL;
    int32_t YU;

private:
    // One pass of the coder: with encoding set, sl is the 14-bit input and
    // the code is computed; otherwise code is the input. Returns the code
    // (encoding) or the 16-bit output sample (decoding).
    int step(bool encoding, int sl, int code);
};
