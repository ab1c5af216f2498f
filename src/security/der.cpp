#include "security/der.h"

#include "core/log.h"

str der_read(int tag, str& rest) {
    for (;;) {
        if (rest.length() < 2) return str();
        if (rest.at(0) != 0) break;
        rest = rest.substr(1);
    }
    if (int(rest.at(0)) != (tag & 255)) return str();
    unsigned first = rest.at(1);
    int header = 2;
    uint32_t length = first;
    if (first & 0x80) {
        int n = int(first & 0x0F);
        length = 0;
        for (int i = 0; i < n; i++) length = length << 8 | rest.at(2 + i);
        header = 2 + n;
    }
    if (header > rest.length()) header = rest.length();
    int available = rest.length() - header;
    if (length > uint32_t(available)) {
        str content = rest.substr(header);
        rest = str();
        return content;
    }
    str content = rest.substr(header, int(length));
    rest = rest.substr(header + int(length));
    return content;
}

static void der_fail(str& rest, const str& text) {
    rest = str();
    if (log_enabled(LOG_WEB, 4)) write_log(LOG_WEB, 4, text, str::null);
}

void der_next(str& rest, int& tag, str& content) {
    tag = 0;
    content = str();
    if (rest.length() < 2) {
        der_fail(rest, str("Certificate: Cannot read certificate"));
        return;
    }
    unsigned first = rest.at(1);
    int64_t header = 2;
    uint32_t length = first;
    if (first & 0x80) {
        int n = int(first & 0x7F);
        length = 0;
        for (int i = 0; i < n; i++) length = length << 8 | rest.at(2 + i);
        header = 2 + n;
    }
    if (int64_t(rest.length()) < header + int64_t(length)) {
        der_fail(rest, str::format("Certificate: Cannot read %u bytes of certificate", unsigned(length)));
        return;
    }
    tag = int(rest.at(0));
    content = rest.substr(int(header), int(length));
    rest = rest.substr(int(header + length));
}

str der_encode(int tag, const str& content) {
    int len = content.length();
    str out;
    out += char(tag);
    if (len < 128) {
        out += char(len);
    } else if (len < 65536) {
        out += char(0x82);
        out += char(len >> 8);
        out += char(len);
    } else {
        out += char(0x83);
        out += char(len >> 16);
        out += char(len >> 8);
        out += char(len);
    }
    out += content;
    return out;
}
