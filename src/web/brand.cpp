// The built-in logo. The branding texts are config/branding.cpp; the
// footer's third word is the year that the start-up check renews.
#include "web/brand.h"

#include <mutex>

#include "config/web_pages.h"

namespace {

const int logo_width = 800;
const int logo_height = 100;

uint32_t crc32_of(const unsigned char* p, size_t n, uint32_t crc = 0) {
    static uint32_t table[256];
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    });
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(str& out, uint32_t v) {
    out += (char)(v >> 24);
    out += (char)(v >> 16);
    out += (char)(v >> 8);
    out += (char)v;
}

void put_chunk(str& out, const char* type, const str& data) {
    put32(out, (uint32_t)data.length());
    str body(type);
    body += data;
    out += body;
    put32(out, crc32_of((const unsigned char*)body.data(), (size_t)body.length()));
}

// The pixel rows: a blue band fading to white with a darker base line. Each
// row begins with its filter byte 0 (none).
str logo_scanlines() {
    str raw(nullptr, (logo_width * 3 + 1) * logo_height);
    unsigned char* p = (unsigned char*)raw.writable_data();
    for (int y = 0; y < logo_height; y++) {
        *p++ = 0;
        for (int x = 0; x < logo_width; x++) {
            int fade = x * 255 / (logo_width - 1);
            unsigned char r = (unsigned char)(0x1A + (255 - 0x1A) * fade / 255);
            unsigned char g = (unsigned char)(0x4F + (255 - 0x4F) * fade / 255);
            unsigned char b = (unsigned char)(0x8C + (255 - 0x8C) * fade / 255);
            if (y >= logo_height - 6) r = 0x10, g = 0x2A, b = 0x50;
            *p++ = r;
            *p++ = g;
            *p++ = b;
        }
    }
    return raw;
}

// A zlib stream of stored (uncompressed) deflate blocks: no compressor is
// needed for a picture built once.
str zlib_stored(const str& raw) {
    str out;
    out += (char)0x78;
    out += (char)0x01;
    const unsigned char* p = (const unsigned char*)raw.data();
    int left = raw.length();
    int at = 0;
    do {
        int n = left > 65535 ? 65535 : left;
        left -= n;
        out += (char)(left == 0 ? 1 : 0);
        out += (char)(n & 0xFF);
        out += (char)(n >> 8);
        out += (char)(~n & 0xFF);
        out += (char)((~n >> 8) & 0xFF);
        out.append(p + at, n);
        at += n;
    } while (left > 0);
    uint32_t a = 1, b = 0;
    for (int i = 0; i < raw.length(); i++) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    put32(out, (b << 16) | a);
    return out;
}

str build_logo() {
    str png("\x89PNG\r\n\x1a\n");
    str header;
    put32(header, logo_width);
    put32(header, logo_height);
    header += (char)8;   // bit depth
    header += (char)2;   // colour type RGB
    header += (char)0;   // compression
    header += (char)0;   // filter
    header += (char)0;   // no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib_stored(logo_scanlines()));
    put_chunk(png, "IEND", str());
    return png;
}

}  // namespace

str get_builtin_logo() {
    static std::once_flag once;
    static str* logo = nullptr;
    std::call_once(once, [] { logo = new str(build_logo()); });
    return *logo;
}

str get_default_logo() {
    str stored = web_pages::stored_copy(str("img/l11.gif"));
    return stored.empty() ? get_builtin_logo() : stored;
}
