// G.726 block by block: LIMA/MIX (scale factor), FMULT/ACCUM (prediction),
// LOG/SUBTB/QUAN (quantiser), RECONST/ADDA/ANTILOG (inverse quantiser),
// TRANS, UPA2/UPA1/UPB with their limits, FLOATA/FLOATB, TONE, the speed
// control filters and FUNCTW/FILTD/LIMB/FILTE. All arithmetic is integer in
// the Recommendation's fixed-point formats.
#include "codecs/g726_coder.h"

#include <cstdlib>

namespace {

struct rate_tables {
    const int* decision;   // quantiser decision levels (normalised log)
    int decisions;
    const int* dqln;       // reconstruction levels, one per code
    const int* w;          // scale factor multipliers W(I), one per code
    const int* f;          // transition values F(I), one per code
};

const int decision2[1] = {261};
const int dqln2[4] = {116, 365, 365, 116};
const int w2[4] = {-704, 14048, 14048, -704};
const int f2[4] = {0, 0xE00, 0xE00, 0};

const int decision3[3] = {8, 218, 331};
const int dqln3[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int w3[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int f3[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

const int decision4[7] = {-124, 80, 178, 246, 300, 349, 400};
const int dqln4[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
const int w4[16] = {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904,
                    35904, 11360, 6336, 3584, 2048, 1312, 576, -384};
const int f4[16] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00, 0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};

const int decision5[15] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
const int dqln5[32] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                       566,   539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, -2048};
const int w5[32] = {448,   448,   768,   1248,  1280,  1312,  1856,  3200, 4512, 5728, 7008,
                    8960,  11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960, 7008,
                    5728,  4512,  3200,  1856,  1312,  1280,  1248,  768,  448,  448};
const int f5[32] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200, 0x200, 0x200, 0x400,
                    0x600, 0x800, 0xA00, 0xC00, 0xC00, 0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400,
                    0x200, 0x200, 0x200, 0x200, 0x200, 0,     0,     0,     0,     0};

const rate_tables tables[4] = {{decision2, 1, dqln2, w2, f2},
                               {decision3, 3, dqln3, w3, f3},
                               {decision4, 7, dqln4, w4, f4},
                               {decision5, 15, dqln5, w5, f5}};

// The number of table entries that val is not below (the segment search of
// LOG and QUAN).
int quan(int val, const int* table, int size) {
    int i = 0;
    while (i < size && val >= table[i]) i++;
    return i;
}

// The position of the highest set bit plus one (0 for 0), at most 15: the
// segment search of LOG, FLOATA and FLOATB over the powers of two.
inline int exponent_of(int val) {
    if (val <= 0) return 0;
    int e = 32 - __builtin_clz(unsigned(val));
    return e > 15 ? 15 : e;
}

// FMULT: a predictor coefficient (16-bit two's complement, already scaled)
// times a value in floating-point format.
inline int fmult(int an, int srn) {
    int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    int anexp = exponent_of(anmag) - 6;
    int anmant = anmag == 0 ? 32 : (anexp >= 0 ? anmag >> anexp : anmag << -anexp);
    int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
    int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
    int product = wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp);
    return ((an ^ srn) < 0) ? -product : product;
}

// FLOATA/FLOATB: a magnitude and sign in the 4-bit exponent, 6-bit mantissa
// format with the sign at bit 10 (two's complement in 16 bits).
int to_float(int magnitude, bool negative) {
    if (magnitude == 0) return negative ? -992 : 32;   // 0xFC20 : 0x20
    int e = exponent_of(magnitude);
    int v = (e << 6) + ((magnitude << 6) >> e);
    return negative ? v - 0x400 : v;
}

}  // namespace

void g726_coder::reset() {
    A1 = A2 = 0;
    AP = 0;
    B1 = B2 = B3 = B4 = B5 = B6 = 0;
    DML = DMS = 0;
    DQ1 = DQ2 = DQ3 = DQ4 = DQ5 = DQ6 = 32;
    PK1 = PK2 = 0;
    SR1 = SR2 = 32;
    TD = 0;
    YL = 34816;
    YU = 544;
}

void g726_coder::set_bits(int n) {
    if (n >= 2 && n <= 5) bits = n;
}

int g726_coder::encode(int16_t sample) {
    // Arithmetic shift: rounds toward minus infinity, -32768 gives -8192.
    return step(true, sample >> 2, 0);
}

int16_t g726_coder::decode(int code) { return int16_t(step(false, 0, code & ((1 << bits) - 1))); }

int g726_coder::step(bool encoding, int sl, int code) {
    const rate_tables& t = tables[bits - 2];
    int32_t* b[6] = {&B1, &B2, &B3, &B4, &B5, &B6};
    int32_t* dq_line[6] = {&DQ1, &DQ2, &DQ3, &DQ4, &DQ5, &DQ6};

    // Scale factor (LIMA, MIX).
    int y;
    if (AP >= 256) {
        y = YU;
    } else {
        y = YL >> 6;
        int dif = YU - y, al = AP >> 2;
        if (dif > 0) y += (dif * al) >> 6;
        else if (dif < 0) y += (dif * al + 0x3F) >> 6;
    }

    // Prediction (FMULT, ACCUM).
    int sezi = 0;
    for (int i = 0; i < 6; i++) sezi += fmult(*b[i] >> 2, *dq_line[i]);
    int sez = sezi >> 1;
    int se = (sezi + fmult(A2 >> 2, SR2) + fmult(A1 >> 2, SR1)) >> 1;

    int sign_bit = 1 << (bits - 1);
    if (encoding) {
        // LOG, SUBTB, QUAN.
        int d = sl - se;
        int dqm = std::abs(d);
        int e = exponent_of(dqm >> 1);
        int mant = ((dqm << 7) >> e) & 0x7F;
        int dln = (e << 7) + mant - (y >> 2);
        int i = quan(dln, t.decision, t.decisions);
        int all_ones = (t.decisions << 1) + 1;
        if (bits == 2) {
            // One decision level: the inner or the outer code of the sign.
            code = d < 0 ? (i ? 2 : 3) : (i ? 1 : 0);
        } else if (d < 0) {
            code = all_ones - i;
        } else {
            code = i == 0 ? all_ones : i;
        }
    }

    // Inverse quantiser (RECONST, ADDA, ANTILOG): dq as sign and magnitude,
    // the sign as -0x8000 offset.
    int dql = t.dqln[code] + (y >> 2);
    int dq;
    bool negative = (code & sign_bit) != 0;
    if (dql < 0) {
        dq = negative ? -0x8000 : 0;
    } else {
        int dex = (dql >> 7) & 15;
        int dqt = 128 + (dql & 127);
        dq = (dqt << 7) >> (14 - dex);
        if (negative) dq -= 0x8000;
    }
    int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;
    int dqsez = sr + sez - se;
    int magnitude = dq & 0x7FFF;

    // Transition detection (TRANS) on the values before this sample.
    int ylint = YL >> 15, ylfrac = (YL >> 10) & 0x1F;
    int thr1 = (32 + ylfrac) << ylint;
    int thr2 = ylint > 9 ? 31 << 10 : thr1;
    int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    int tr = (TD != 0 && magnitude > dqthr) ? 1 : 0;

    // Scale factor adaptation (FUNCTW, FILTD, LIMB, FILTE).
    int w = t.w[code], f = t.f[code];
    YU = y + ((w - y) >> 5);
    if (YU < 544) YU = 544;
    else if (YU > 5120) YU = 5120;
    YL += YU + ((-YL) >> 6);

    // Predictor update (UPA2, LIMC, UPA1, LIMD, XOR, UPB, TRIGB).
    int pk0 = dqsez < 0 ? 1 : 0;
    int a2p = 0;
    if (tr) {
        A1 = A2 = 0;
        for (int i = 0; i < 6; i++) *b[i] = 0;
    } else {
        int pks1 = pk0 ^ PK1;
        a2p = A2 - (A2 >> 7);
        if (dqsez != 0) {
            int fa1 = pks1 ? A1 : -A1;
            if (fa1 < -8191) a2p -= 0x100;
            else if (fa1 > 8191) a2p += 0xFF;
            else a2p += fa1 >> 5;
            if (pk0 ^ PK2) {
                if (a2p <= -12160) a2p = -12288;
                else if (a2p >= 12416) a2p = 12288;
                else a2p -= 0x80;
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        A2 = a2p;
        A1 -= A1 >> 8;
        if (dqsez != 0) A1 += pks1 ? -192 : 192;
        int a1ul = 15360 - a2p;
        if (A1 < -a1ul) A1 = -a1ul;
        else if (A1 > a1ul) A1 = a1ul;
        int leak = bits == 5 ? 9 : 8;
        for (int i = 0; i < 6; i++) {
            *b[i] -= *b[i] >> leak;
            if (magnitude) *b[i] += ((dq ^ *dq_line[i]) >= 0) ? 128 : -128;
        }
    }

    // Delay lines (FLOATA, FLOATB).
    for (int i = 5; i > 0; i--) *dq_line[i] = *dq_line[i - 1];
    DQ1 = to_float(magnitude, dq < 0);
    SR2 = SR1;
    if (sr > -32768) SR1 = to_float(std::abs(sr), sr < 0);
    else SR1 = -992;
    PK2 = PK1;
    PK1 = pk0;

    // Tone detection (TONE).
    TD = (!tr && a2p < -11776) ? 1 : 0;

    // Adaptation speed control (FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA).
    DMS += (f - DMS) >> 5;
    DML += ((f << 2) - DML) >> 7;
    if (tr) AP = 256;
    else if (y < 1536 || TD == 1 || std::abs((DMS << 2) - DML) >= (DML >> 3)) AP += (0x200 - AP) >> 4;
    else AP += (-AP) >> 4;

    if (encoding) return code;
    if (sr < -8192) sr = -8192;
    else if (sr > 8191) sr = 8191;
    return sr * 4;
}
