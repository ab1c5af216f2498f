// Decodes a captured HTTP request with the web server's decoders, for the
// black-box test of real clients' requests:
//   web_decode_tool multipart FILE   each multipart field as name=hex(value)
//   web_decode_tool basic FILE       the Basic credentials' parts
//   web_decode_tool query FILE       the query of the request line, name=hex(value)
// Exit status 1 when the file cannot be read or the body does not decode.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/str.h"
#include "web/authentication.h"
#include "web/form_decoding.h"

static std::string hex(const str& v) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < v.length(); i++) {
        out += d[v.at(i) >> 4];
        out += d[v.at(i) & 15];
    }
    return out;
}

static void print_fields(const std::map<str, str>& fields) {
    for (auto& kv : fields) printf("%s=%s\n", kv.first.to_string().c_str(), hex(kv.second).c_str());
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s multipart|basic|query FILE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return 1;
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return 1;
    str header = str::from(std::string_view(raw).substr(0, end + 2));
    str body = str::from(std::string_view(raw).substr(end + 4));
    std::string mode = argv[1];
    if (mode == "multipart") {
        str type = get_header_field(header, str("Content-Type"), ':', str(" \t"));
        int at = type.find("boundary=");
        if (at < 0) return 1;
        str boundary = type.substr(at + 9).word(0, ';').trim(str(" \t\""));
        std::map<str, str> fields;
        if (!decode_multipart_fields(body, boundary, fields)) return 1;
        print_fields(fields);
    } else if (mode == "basic") {
        basic_credentials c = read_basic_credentials(get_header_field(header, str("Authorization"), ':', str(" \t")));
        printf("account=%s\ndomain=%s\npassword=%s\n", c.account.to_string().c_str(), c.domain.to_string().c_str(),
               c.password.to_string().c_str());
    } else if (mode == "query") {
        str target = header.word(1, ' ');
        int q = target.find("?");
        std::map<str, str> fields;
        if (q >= 0) parse_query_string(target.substr(q + 1), fields);
        print_fields(fields);
    } else {
        return 2;
    }
    return 0;
}
