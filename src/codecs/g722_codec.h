// ITU-T G.722 sub-band ADPCM in its 64 kbit/s mode, run at 8 kHz: every
// 8 kHz sample becomes two 16 kHz samples (the mean of the previous and the
// current one, then the current one) before encoding, and every decoded
// octet gives one 8 kHz sample (the mean of its two 16 kHz samples). One
// octet stands for one 8 kHz sample in both directions.
//
// No shared state: used by the thread that owns it.
#pragma once

#include <cstdint>

namespace g722 {

// The ADPCM state of one sub-band.
struct band {
    int s, sp, sz;          // signal estimate, pole and zero parts
    int r[3];               // reconstructed signal, delayed
    int a[3], ap[3];        // pole predictor coefficients (index 1, 2)
    int p[3];               // partial reconstructed signal, delayed
    int d[7];               // quantised difference, delayed (index 0 newest)
    int b[7];               // zero predictor coefficients (index 1..6)
    int nb;                 // logarithmic scale factor
    int det;                // scale factor
    void reset(int initial_det);
};

class encoder {
public:
    encoder() { reset(); }
    void reset();
    // Two 16 kHz samples (14-bit scale) into one octet.
    int encode_pair(int x0, int x1);

    int16_t x[24];          // transmit QMF delay line, oldest first
    band low, high;

    static const int q6[32];
    static const int iln[32], ilp[32];
    static const int ihn[3], ihp[3];
    static const int wl[8], rl42[16], wh[3], rh2[4], ilb[32], qm4[16], qm2[4];
};

class decoder {
public:
    decoder() { reset(); }
    void reset();
    // One octet into two 16 kHz samples (14-bit scale).
    void decode_octet(int octet, int& y0, int& y1);

    int16_t xd[12], xs[12]; // receive QMF delay lines (difference, sum), oldest first
    band low, high;

    static const int qm6[64], qm4[16], qm2[4];
    static const int wl[8], rl42[16], wh[3], rh2[4], ilb[32];
};

class codec {
public:
    codec() { reset(); }
    void reset();
    // n samples into n octets.
    void encode(int n, const int16_t* in, uint8_t* out);
    // n octets into n samples.
    void decode(int n, const uint8_t* in, int16_t* out);

    decoder dec;
    encoder enc;
    int16_t previous = 0;   // previous input sample at the 14-bit scale
};

}  // namespace g722
