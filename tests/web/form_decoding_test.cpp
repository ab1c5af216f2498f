// Query strings, URL-encoded lines, URL encoding, multipart bodies and the
// CSV separator: tables of inputs with their decoded results.
#include "web/form_decoding.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "web/http_request.h"
#include "web_fixture.h"

using web_test::s;

namespace {

typedef std::map<std::string, std::string> fields_t;

fields_t plain(const std::map<str, str>& m) {
    fields_t out;
    for (auto& kv : m) out[kv.first.to_string()] = kv.second.to_string();
    return out;
}

fields_t query(const std::string& text) {
    std::map<str, str> m;
    parse_query_string(s(text), m);
    return plain(m);
}

TEST(query_string, pairs_decode_as_the_rules_say) {
    const struct {
        std::string text;
        fields_t want;
    } cases[] = {
        {"a=1&b=2+3&c=%41%4a", {{"a", "1"}, {"b", "2 3"}, {"c", "AJ"}}},
        {"A=1&a=2", {{"a", "2"}}},
        {"flag&x=1", {{"x", "1"}}},
        {"a=b=c", {{"b", "c"}}},                       // the text before the second '=' names it
        {"x=%2", {{"x", "%2"}}},                       // '%' among the last two stays
        {"x=a%", {{"x", "a%"}}},
        {"x=1%zz1", {{"x", "1 1"}}},                   // 32 * 16 + 32 keeps its low byte, a blank
        {"x=%z1", {{"x", std::string(1, (char)((32 * 16 + 1) & 0xff))}}},
        {"x=%1z", {{"x", std::string(1, (char)((1 * 16 + 32) & 0xff))}}},
        {"x=%26y&z=1", {{"x", "&y"}, {"z", "1"}}},     // a decoded '&' is a value byte
        {"?p=1?q=2", {{"p", "1"}, {"q", "2"}}},
        {"n= +v+ ", {{"n", "v"}}},                     // blanks around the value go
        {"=v&&&", {}},
        {"%", {}},
        {"&&&", {}},
        {"", {}},
        {"%41%42=1", {{"ab", "1"}}},                   // names are lower-cased after decoding
    };
    for (auto& c : cases) {
        EXPECT_EQ(query(c.text), c.want) << c.text;
    }
}

TEST(query_string, hex_pairs_give_32_for_a_bad_digit) {
    EXPECT_EQ(decode_hex_pair('4', '1'), 0x41);
    EXPECT_EQ(decode_hex_pair('f', 'F'), 0xff);
    EXPECT_EQ(decode_hex_pair('g', '1'), (32 * 16 + 1) & 0xff);
    EXPECT_EQ(decode_hex_pair('1', 'g'), 16 + 32);
    EXPECT_EQ(decode_hex_pair('%', '%'), (32 * 16 + 32) & 0xff);
}

TEST(query_string, a_megabyte_query_is_read_whole) {
    std::string text;
    for (int i = 0; text.size() < 1000000; i++) text += "k" + std::to_string(i % 5000) + "=v%20" + std::to_string(i) + "&";
    fields_t f = query(text);
    EXPECT_EQ(f.size(), 5000u);
    EXPECT_EQ(f["k0"].substr(0, 2), "v ");
}

TEST(url_lines, decode_and_encode) {
    const struct {
        std::string in, lines;
    } decode[] = {
        {"a=1&b=x%20y", "a:1\nb:x y"},
        {"a+b=%3d", "a b:="},
        {"x=%4", "x:%4"},
        {"%", "%"},
    };
    for (auto& c : decode) EXPECT_EQ(url_decode_to_lines(s(c.in)).to_string(), c.lines) << c.in;
    EXPECT_EQ(get_header_field(url_decode_to_lines(s("a=1&b=x%20y")), str("b"), ':', str(" ")).to_string(), "x y");
    const struct {
        std::string in, out;
    } encode[] = {
        {"a b&c", "a+b%26c"},
        {"Az09_.-", "Az09_.-"},
        {"\xff/\n", "%ff%2f%0a"},
        {"", ""},
    };
    for (auto& c : encode) EXPECT_EQ(url_encode(s(c.in)).to_string(), c.out) << c.in;
    // Encoding and parsing are inverse for a value.
    std::string value = "x=&%+? \xc3\xa4";
    EXPECT_EQ(query("v=" + url_encode(s(value)).to_string())["v"], "x=&%+? \xc3\xa4");
}

TEST(csv_separator, first_line_or_the_end_of_a_quoted_field) {
    const struct {
        std::string text;
        char sep;
    } cases[] = {
        {"a\tb,c\n", '\t'},
        {"name\nx,y\n", ';'},
        {"\"a;b\",c\n", ','},
        {"a,b;c", ','},
        {"one", ';'},
        {"", ';'},
        {"\"a\\\"b\";c", ';'},          // an escaped quote does not end the field
        {"\"a\\\"b\"\tc", '\t'},
        {"\"abc\nd\",e", ';'},           // a line feed before the end
        {"\"ab\"x,y", ';'},              // the field ends on a character that is no separator
        {"\"", ';'},
    };
    for (auto& c : cases) EXPECT_EQ(detect_csv_separator(s(c.text)), c.sep) << c.text;
}

std::string part(const std::string& boundary, const std::string& name, const std::string& value,
                 const std::string& extra = "") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n" +
           value + "\r\n";
}

TEST(multipart, fields_trimmed_overwritten_and_files_kept) {
    test_support::scratch_dir dir;
    test_support::marked_log log(true);
    std::string b = "----x7";
    // The upload action writes the field "file" to the path in "name": the
    // later "name" wins, the file content arrives whole.
    std::string body = part(b, "name", "first.txt") + part(b, "b", "  two\t") + part(b, "name", "  kept.txt") +
                       part(b, "file", "line1\r\nline2\n\r\n--not-the-mark", "; filename=\"f.txt\"\r\nContent-Type: text/plain") +
                       part(b, "upload", "1") + part(b, "empty", "") + "--" + b + "--\r\n";
    http_request r(0, false);
    // An administrator's session, so that the upload action runs.
    r.session_id = str("multipart-test-session");
    create_http_session(http_session(0), r.session_id);
    parse_multipart_form_data(r, str("upload.htm"), s(body), s(b));
    remove_http_session(r.session_id);
    std::ifstream in("kept.txt", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "line1\r\nline2\n\r\n--not-the-mark");
    EXPECT_FALSE(std::filesystem::exists("first.txt"));
    EXPECT_EQ(log.count("Uploaded file kept.txt (29 bytes)"), 1);
    EXPECT_EQ(log.count("Removing whitespace in \"  two\t\" (field name b)"), 1);
}

TEST(multipart, odd_bodies_end_without_harm) {
    std::map<str, str> f;
    // An empty boundary.
    EXPECT_TRUE(decode_multipart_fields(s("--\r\nContent-Disposition: form-data; name=x\r\n\r\nv\r\n----"), str(), f));
    EXPECT_EQ(plain(f), (fields_t{{"x", "v"}}));
    // Parts without a blank line or without a name are left out.
    f.clear();
    EXPECT_TRUE(decode_multipart_fields(s("--q\r\nContent-Disposition: form-data\r\n\r\nv\r\n--q\r\nno blank\r\n--q--"), s("q"), f));
    EXPECT_TRUE(f.empty());
    // 10,000 parts.
    std::string body;
    for (int i = 0; i < 10000; i++) body += part("z", "f" + std::to_string(i), std::to_string(i));
    body += "--z--";
    f.clear();
    body = body.substr(0, body.size() - 7) + "\r\n--z--";
    EXPECT_TRUE(decode_multipart_fields(s(body), s("z"), f));
    EXPECT_EQ(f.size(), 10000u);
    EXPECT_EQ(f[str("f9999")].to_string(), "9999");
}

}  // namespace
