// Protocol detection, HTTP request framing (with the refused length
// forms), the request-line version and CSTA frame cutting.
#include "web/http_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how raw connection input is cut up: which protocol the first bytes announce, where an
// HTTP or CSTA message ends, which version the request line names, and how header fields are read
// in one pass. Apart from a few direct checks, each test is a table of inputs run through one
// loop, and no state passes between tests. This helper hands over the length explicitly so that
// NUL bytes survive; a literal containing NUL must therefore state its size by hand, and that
// number has to follow when the text is edited.
str bytes(const std::string& s) { return str(s.data(), (int)s.size()); }

// Blanks and line ends before the first real byte are skipped. A '<' counts at the start or at
// offset 8, behind four length bytes and four digits. The literals are split after \x20 because
// the digits of "0001" would otherwise be read as part of the hex escape.
TEST(detect_protocol, first_bytes_decide) {
    const struct {
        std::string input;
        // 1 is HTTP and 2 is CSTA; 0 stands both for "too little input yet" and for bytes that fit
        // neither.
        int protocol;
    } cases[] = {
        {"", 0},
        {" \t\r\n", 0},
        {"GET / HTTP/1.1\r\n", 1},
        {"\r\n\r\nPOST /x", 1},
        {"Z", 1},
        {"get / HTTP/1.1", 0},                              // lower case is no HTTP
        {"<MakeCall/>", 2},
        {"\r\n<MakeCall/>", 2},
        {std::string("\0\0\0\x20" "0001<Make", 13), 2},     // '<' behind a frame header
        {std::string("\0\0\0\x20" "0001", 8), 0},           // header alone: wait
        {std::string("\x01\x02\x03", 3), 0},
        {std::string("\0GET", 4), 0},                        // NUL is no blank here
        {"1234567<", 0},                                     // offset 7 is not 8
    };
    for (auto& c : cases) EXPECT_EQ(detect_protocol(bytes(c.input)), c.protocol) << c.input;
}

// A header ends at a doubled CRLF, LF or CR. Equal repeated lengths are accepted, differing ones
// refused, and a Transfer-Encoding field is refused even as "identity" beside a valid length.
// Example of a body: 17 bytes of request line, 19 of Content-Length and 2 of blank line make 38,
// plus 5 of body gives 43, so the "GET" behind it stays in the buffer.
TEST(frame_http_request, header_ends_and_bodies) {
    const struct {
        std::string buffer;
        http_frame_result result;
        std::string message;
        // Bytes to drop from the buffer, which can exceed the message: in the row with leading
        // blanks, 5 skipped bytes plus 18 of message give 23.
        int consumed;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\nGET /b", http_complete, "GET / HTTP/1.1\r\n\r\n", 18},
        {"GET / HTTP/1.1\n\nrest", http_complete, "GET / HTTP/1.1\n\n", 16},
        {"GET / HTTP/1.1\r\rrest", http_complete, "GET / HTTP/1.1\r\r", 16},
        {std::string("\r\n\0 \tGET / HTTP/1.1\r\n\r\n", 23), http_complete, "GET / HTTP/1.1\r\n\r\n", 23},
        {"GET / HTTP/1.1\r\nHost: a\r\n", http_incomplete, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcd", http_incomplete, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcdeGET", http_complete,
         "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", 43},
        {"POST / HTTP/1.1\r\ncontent-length:  3 \r\n\r\nabc", http_complete,
         "POST / HTTP/1.1\r\ncontent-length:  3 \r\n\r\nabc", 43},
        // A POST without a length is its header alone.
        {"POST / HTTP/1.1\r\n\r\nabc", http_complete, "POST / HTTP/1.1\r\n\r\n", 19},
        // The compact SIP name frames nothing here.
        {"POST / HTTP/1.1\r\nl: 3\r\n\r\nabc", http_complete, "POST / HTTP/1.1\r\nl: 3\r\n\r\n", 25},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", http_complete,
         "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", 59},
        // Refused: any doubt about the length, and chunked bodies.
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", http_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", http_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", http_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", http_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", http_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", http_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length : 1\r\n\r\nx", http_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nX: a\r\n Content-Length: 1\r\n\r\nx", http_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", http_chunked, "", 0},
        {"POST / HTTP/1.1\r\ntransfer-encoding: identity\r\nContent-Length: 1\r\n\r\nx", http_chunked, "", 0},
    };
    for (auto& c : cases) {
        http_frame f = frame_http_request(bytes(c.buffer));
        EXPECT_EQ(f.result, c.result) << c.buffer;
        EXPECT_EQ(f.message.to_string(), c.message) << c.buffer;
        // In the other rows the 0 is a mere filler and is not compared.
        if (c.result == http_complete) {
            EXPECT_EQ(f.consumed, c.consumed) << c.buffer;
        }
    }
}

TEST(frame_http_request, incomplete_body_reports_its_length) {
    http_frame f = frame_http_request(bytes("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\nab"));
    EXPECT_EQ(f.result, http_incomplete);
    // 17 bytes of request line, 22 of the length field and 2 of blank line. The two body bytes
    // already received do not lower body_length, so the whole message needs 1041 bytes.
    EXPECT_EQ(f.header_length, 41);
    EXPECT_EQ(f.body_length, 1000);
    // -1 marks a header whose end has not arrived, as distinct from a complete header that waits
    // for its body.
    EXPECT_EQ(frame_http_request(bytes("GET / HT")).header_length, -1);
}

// The version is the third word of the first line only: neither the "HTTP/2.0" in a later field
// nor the words after "Host:" are taken. Only the form is judged, so HTTP/2.0 passes while
// HTTP/1.10 fails for its second digit. A NUL counts as part of the word and spoils it.
TEST(read_request_version, only_http_digit_dot_digit_is_taken) {
    const struct {
        std::string message;
        http_version_result result;
        std::string version;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", version_ok, "HTTP/1.1"},
        {"GET  /  HTTP/1.0\r\nX: HTTP/2.0\r\n\r\n", version_ok, "HTTP/1.0"},
        {"GET / HTTP/2.0\n\n", version_ok, "HTTP/2.0"},
        {"GET /\r\n\r\n", version_missing, ""},
        {"GET\r\nHost: a b c\r\n\r\n", version_missing, ""},
        {"GET / HTTP/1.10\r\n\r\n", version_bad, ""},
        {"GET / HTTP/x.1\r\n\r\n", version_bad, ""},
        {"GET / http/1.1\r\n\r\n", version_bad, ""},
        {"GET / <script>\r\n\r\n", version_bad, ""},
        {std::string("GET / HTTP/1.1\0\r\n\r\n", 19), version_bad, ""},
    };
    for (auto& c : cases) {
        // Fresh for each row, so a version accepted earlier cannot show up in a row that expects
        // an empty one.
        str v;
        EXPECT_EQ(read_request_version(bytes(c.message), v), c.result) << c.message;
        EXPECT_EQ(v.to_string(), c.version) << c.message;
    }
}

// The length counts the whole frame, its own bytes included: 4 length bytes, 4 digits and the 4 of
// "<a/>" make 0x0c, or 12. With 0x0d one byte is still awaited, and 7 is less than the 8-byte
// header. A bad length is reported as soon as the four bytes are there, without waiting for the
// rest.
TEST(frame_csta_message, cut_by_the_length_field) {
    const struct {
        std::string buffer;
        csta_frame_result result;
        int length;
    } cases[] = {
        {std::string("\0\0", 2), csta_incomplete, 0},
        {std::string("\0\0\0\x0c" "0001<a/>", 12), csta_complete, 12},
        {std::string("\0\0\0\x0c" "0001<a/>more", 16), csta_complete, 12},
        {std::string("\0\0\0\x0d" "0001<a/>", 12), csta_incomplete, 0},
        {std::string("\0\0\0\x07" "0001<a/>", 12), csta_bad_length, 0},
        {std::string("\0\0\0\0", 4), csta_bad_length, 0},
        {std::string("\0\0\xff\xff", 4), csta_bad_length, 0},   // above the limit of 1000
    };
    for (auto& c : cases) {
        // Starts at -1 so that the expected 0 proves the function wrote it and did not just leave
        // the variable alone.
        int length = -1;
        EXPECT_EQ(frame_csta_message(bytes(c.buffer), 1000, length), c.result);
        EXPECT_EQ(length, c.length);
    }
}

}  // namespace

// The one-pass reading of the dispatcher gives what get_header_field gives
// for each field, for every header a framed request can have.
TEST(read_header_fields, reads_as_get_header_field) {
    // Inputs on which two readers could easily disagree: a compact name ahead of the full one, a
    // repeated field whose first value is empty, a line without a colon, colons in the request
    // line or at the start of a line, and no fields at all. No results are written down; the older
    // functions supply them, so a change in those shifts what is expected here.
    const char* headers[] = {
        "GET / HTTP/1.1\r\nHost: a\r\nCookie: session=x; b=c\r\nUser-Agent:  ua 1 \t\r\n\r\n",
        "POST /p HTTP/1.1\r\nc: text/xml; charset=x\r\nContent-Type: ignored\r\n\r\n",
        "GET / HTTP/1.1\r\ncookie:\r\nCOOKIE: second\r\nconnection: Close\r\n\r\n",
        "GET / HTTP/1.1\nUser-Agent\nContent-Type:a:b\n\n",
        "GET /x:Cookie HTTP/1.1\r\n::Cookie: odd\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        "",
    };
    for (const char* h : headers) {
        str header = bytes(h);
        str type, cookie, agent, connection;
        // Each entry holds the full name, the compact name or nullptr, and the target. Only
        // Content-Type has a compact form, which is why it alone is compared with
        // get_header_field_compact.
        header_field_wanted fields[] = {{"Content-Type", "c", &type},
                                        {"Cookie", nullptr, &cookie},
                                        {"User-Agent", nullptr, &agent},
                                        {"Connection", nullptr, &connection}};
        // The count must match the array above; it has to grow with each entry added.
        read_header_fields(header, fields, 4);
        EXPECT_EQ(type.to_string(),
                  get_header_field_compact(header, str("Content-Type"), str("c"), ':', str(" \t")).to_string())
            << h;
        EXPECT_EQ(cookie.to_string(), get_header_field(header, str("Cookie"), ':', str(" \t")).to_string()) << h;
        EXPECT_EQ(agent.to_string(), get_header_field(header, str("User-Agent"), ':', str(" \t")).to_string()) << h;
        EXPECT_EQ(connection.to_string(), get_header_field(header, str("Connection"), ':', str(" \t")).to_string())
            << h;
    }
}
