// G.722 64 kbit/s: the transmit and receive QMF, the 6-bit low-band and
// 2-bit high-band ADPCM with their scale factor adaptation, and the shared
// predictor update (RECONS, PARREC, UPPOL2, UPPOL1, UPZERO, DELAYA, FILTEP,
// FILTEZ, PREDIC). Every intermediate value is limited to 16 bits where the
// Recommendation limits it.
#include "codecs/g722_codec.h"

#include <cstring>

namespace g722 {

namespace {

// The 12 even coefficients of the QMF (h0, h2, .., h22); the odd ones are
// the same in reverse order.
const int16_t qmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};
const int16_t qmf_reversed[12] = {-11, 53, -156, 362, -805, 3876, 951, -210, 32, 12, -11, 3};
// The transmit QMF over its whole 24-sample line: the even coefficients at
// the even places and the odd ones at the odd places, zeros between, so that
// both sums are plain dot products of 16-bit values (which vectorise).
const int16_t tx_even[24] = {3, 0, -11, 0, 12, 0, 32, 0, -210, 0, 951, 0, 3876, 0, -805, 0, 362, 0, -156, 0, 53, 0, -11, 0};
const int16_t tx_odd[24] = {0, -11, 0, 53, 0, -156, 0, 362, 0, -805, 0, 3876, 0, 951, 0, -210, 0, 32, 0, 12, 0, -11, 0, 3};

inline int limit16(int v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// The scale factor from its logarithm (SCALEL with shift 8, SCALEH with 10).
int scale(int nb, int shift) {
    int wd1 = (nb >> 6) & 31;
    int wd2 = shift - (nb >> 11);
    int wd3 = wd2 < 0 ? (encoder::ilb[wd1] << -wd2) : (encoder::ilb[wd1] >> wd2);
    return wd3 << 2;
}

// LOGSCL / LOGSCH: the logarithmic scale factor, leaked and adapted.
int adapt_log(int nb, int multiplier, int top) {
    int v = ((nb * 127) >> 7) + multiplier;
    return v < 0 ? 0 : (v > top ? top : v);
}

// The predictor update of one band with the quantised difference d.
void update(band& s, int d) {
    s.d[0] = d;
    s.r[0] = limit16(s.s + d);
    s.p[0] = limit16(s.sz + d);

    // UPPOL2
    int sgp0 = s.p[0] >> 15, sgp1 = s.p[1] >> 15, sgp2 = s.p[2] >> 15;
    int wd1 = limit16(s.a[1] * 4);
    int wd2 = sgp0 == sgp1 ? -wd1 : wd1;
    if (wd2 > 32767) wd2 = 32767;
    int wd3 = (wd2 >> 7) + (sgp0 == sgp2 ? 128 : -128);
    wd3 += (s.a[2] * 32512) >> 15;
    if (wd3 > 12288) wd3 = 12288;
    else if (wd3 < -12288) wd3 = -12288;
    s.ap[2] = wd3;

    // UPPOL1
    wd1 = sgp0 == sgp1 ? 192 : -192;
    wd2 = (s.a[1] * 32640) >> 15;
    s.ap[1] = limit16(wd1 + wd2);
    wd3 = limit16(15360 - s.ap[2]);
    if (s.ap[1] > wd3) s.ap[1] = wd3;
    else if (s.ap[1] < -wd3) s.ap[1] = -wd3;

    // UPZERO, DELAYA and FILTEZ in one pass from the oldest place down: the
    // new coefficient of place i comes from the sign of the old difference
    // there, then the differences move up one place, and the zero section
    // sums the new coefficient with the moved difference.
    int sg0 = d >> 15;
    wd1 = d == 0 ? 0 : 128;
    int sz = 0;
    for (int i = 6; i > 0; i--) {
        wd2 = (s.d[i] >> 15) == sg0 ? wd1 : -wd1;
        s.b[i] = limit16(wd2 + ((s.b[i] * 32640) >> 15));
        s.d[i] = s.d[i - 1];
        sz += (s.b[i] * limit16(s.d[i] + s.d[i])) >> 15;
    }
    s.sz = limit16(sz);
    s.r[2] = s.r[1];
    s.r[1] = s.r[0];
    s.p[2] = s.p[1];
    s.p[1] = s.p[0];
    s.a[1] = s.ap[1];
    s.a[2] = s.ap[2];

    // FILTEP, PREDIC
    wd1 = (s.a[1] * limit16(s.r[1] + s.r[1])) >> 15;
    wd2 = (s.a[2] * limit16(s.r[2] + s.r[2])) >> 15;
    s.sp = limit16(wd1 + wd2);
    s.s = limit16(s.sp + s.sz);
}

}  // namespace

void band::reset(int initial_det) {
    std::memset(this, 0, sizeof *this);
    det = initial_det;
}

const int encoder::q6[32] = {0,   35,  72,  110, 150, 190,  233,  276,  323,  370,  422,  473,  530,  587,  650, 714,
                             786, 858, 940, 1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0, 0};
const int encoder::iln[32] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                              18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  0};
const int encoder::ilp[32] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                              46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 0};
const int encoder::ihn[3] = {0, 1, 0};
const int encoder::ihp[3] = {0, 3, 2};
const int encoder::wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
const int encoder::rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
const int encoder::wh[3] = {0, -214, 798};
const int encoder::rh2[4] = {2, 1, 2, 1};
const int encoder::ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                              2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                              3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
const int encoder::qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                              20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
const int encoder::qm2[4] = {-7408, -1616, 7408, 1616};

const int decoder::qm6[64] = {
    -136,  -136,  -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280, -11192, -10232,
    -9360, -8576, -7856, -7192, -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,  -3168,  -2776,
    -2400, -2032, -1688, -1360, -1040,  -728,   24808,  21904,  19008,  16704,  14984,  13512,  12280,
    11192, 10232, 9360,  8576,  7856,   7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,
    3168,  2776,  2400,  2032,  1688,   1360,   1040,   728,    432,    136,    -432,   -136};
const int decoder::qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                              20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
const int decoder::qm2[4] = {-7408, -1616, 7408, 1616};
const int decoder::wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
const int decoder::rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
const int decoder::wh[3] = {0, -214, 798};
const int decoder::rh2[4] = {2, 1, 2, 1};
const int decoder::ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                              2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                              3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

void encoder::reset() {
    std::memset(x, 0, sizeof x);
    low.reset(32);
    high.reset(8);
}

int encoder::encode_pair(int x0, int x1) {
    // Transmit QMF: the two new samples enter the delay line.
    std::memmove(x, x + 2, 22 * sizeof x[0]);
    x[22] = int16_t(x0);
    x[23] = int16_t(x1);
    int sum_a = 0, sum_b = 0;
    for (int j = 0; j < 24; j++) {
        sum_a += x[j] * tx_even[j];
        sum_b += x[j] * tx_odd[j];
    }
    int xlow = (sum_b + sum_a) >> 13;
    int xhigh = (sum_b - sum_a) >> 13;

    // Low band: SUBTRA, QUANTL, INVQAL, LOGSCL, SCALEL.
    int el = limit16(xlow - low.s);
    int wd = el >= 0 ? el : -(el + 1);
    // The first level (1..29) above wd, or 30; the levels grow with i, so
    // a binary search finds the same one as a walk from the bottom.
    int lo = 1, hi = 30;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (wd < ((q6[mid] * low.det) >> 12)) hi = mid;
        else lo = mid + 1;
    }
    int i = lo;
    int il = el < 0 ? iln[i] : ilp[i];
    int il4 = il >> 2;
    int dlow = (low.det * qm4[il4]) >> 15;
    low.nb = adapt_log(low.nb, wl[rl42[il4]], 18432);
    low.det = scale(low.nb, 8);
    update(low, dlow);

    // High band: SUBTRA, QUANTH, INVQAH, LOGSCH, SCALEH.
    int eh = limit16(xhigh - high.s);
    wd = eh >= 0 ? eh : -(eh + 1);
    int mih = wd >= ((564 * high.det) >> 12) ? 2 : 1;
    int ih = eh < 0 ? ihn[mih] : ihp[mih];
    int dhigh = (high.det * qm2[ih]) >> 15;
    high.nb = adapt_log(high.nb, wh[rh2[ih]], 22528);
    high.det = scale(high.nb, 10);
    update(high, dhigh);

    return (ih << 6) | il;
}

void decoder::reset() {
    std::memset(xd, 0, sizeof xd);
    std::memset(xs, 0, sizeof xs);
    low.reset(32);
    high.reset(8);
}

void decoder::decode_octet(int octet, int& y0, int& y1) {
    int il = octet & 0x3F, ih = (octet >> 6) & 0x03;

    // Low band: INVQBL, RECONS, LIMIT, then the adaptation on the top four
    // bits (INVQAL, LOGSCL, SCALEL).
    int rlow = low.s + ((low.det * qm6[il]) >> 15);
    if (rlow > 16383) rlow = 16383;
    else if (rlow < -16384) rlow = -16384;
    int il4 = il >> 2;
    int dlow = (low.det * qm4[il4]) >> 15;
    low.nb = adapt_log(low.nb, wl[rl42[il4]], 18432);
    low.det = scale(low.nb, 8);
    update(low, dlow);

    // High band: INVQAH, RECONS, LIMIT, LOGSCH, SCALEH.
    int dhigh = (high.det * qm2[ih]) >> 15;
    int rhigh = high.s + dhigh;
    if (rhigh > 16383) rhigh = 16383;
    else if (rhigh < -16384) rhigh = -16384;
    high.nb = adapt_log(high.nb, wh[rh2[ih]], 22528);
    high.det = scale(high.nb, 10);
    update(high, dhigh);

    // Receive QMF.
    std::memmove(xd, xd + 1, 11 * sizeof xd[0]);
    std::memmove(xs, xs + 1, 11 * sizeof xs[0]);
    // Both lie in -32768..32766: each band is limited to 15 bits.
    xd[11] = int16_t(rlow - rhigh);
    xs[11] = int16_t(rlow + rhigh);
    int acc0 = 0, acc1 = 0;
    for (int i = 0; i < 12; i++) {
        acc0 += xd[i] * qmf_reversed[i];
        acc1 += xs[i] * qmf[i];
    }
    y0 = acc0 >> 12;
    y1 = acc1 >> 12;
}

void codec::reset() {
    dec.reset();
    enc.reset();
    previous = 0;
}

void codec::encode(int n, const int16_t* in, uint8_t* out) {
    for (int k = 0; k < n; k++) {
        int x = in[k] / 4;
        int m = (previous + x) / 2;
        out[k] = uint8_t(enc.encode_pair(m, x));
        previous = int16_t(x);
    }
}

void codec::decode(int n, const uint8_t* in, int16_t* out) {
    for (int k = 0; k < n; k++) {
        int y0, y1;
        dec.decode_octet(in[k], y0, y1);
        int v = ((y0 + y1) / 2) * 4;
        out[k] = int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
}

}  // namespace g722
