#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/str.h"
#include "core/text.h"

static std::string S(const str& s) { return s.to_string(); }
static str T(const std::string& s) { return str::from(s); }

// --- framing ------------------------------------------------------------------

TEST(Framing, LeadingBlanksAndHeaderEnd) {
    EXPECT_EQ(skip_leading_blanks(T(std::string(" \t\r\n\0x", 6))), 5);
    EXPECT_EQ(skip_leading_blanks(str()), 0);
    // Leading line ends are not taken for the end of the header.
    str t = T("\r\n\r\nA: 1\r\n\r\nbody");
    EXPECT_EQ(find_message_header_end(t), 12);
    EXPECT_EQ(S(get_message_header(t)), "A: 1\r\n\r\n");
    EXPECT_EQ(S(get_message_body(t)), "body");
    EXPECT_EQ(find_message_header_end(T("A: 1\r\nB: 2\r\n")), 0);
    EXPECT_TRUE(get_message_header(T("A: 1\r\n")).empty());
    EXPECT_TRUE(get_message_body(T("A: 1\r\n")).empty());
    EXPECT_EQ(find_message_header_end(str()), 0);
}

TEST(Framing, HeaderEndForms) {
    struct {
        const char* text;
        int end;
    } cases[] = {
        {"A\r\n\r\nb", 5}, {"A\r\rb", 3}, {"A\n\nb", 3}, {"A\r\n\nb", 4},   // CR LF LF by the LF LF test
        {"A\n\r\n\r\n", 6},  {"A\r\n\r", 0}, {"\n\n\n", 0},
        // The earliest end wins, whichever form comes later in the text.
        {"A\n\nB\r\n\r\n", 3}, {"A\r\n\r\nB\n\n", 5}, {"A\r\rB\r\n\r\n", 3}, {"\r\n\r\nA\r\rb", 7},
    };
    for (auto& c : cases) EXPECT_EQ(find_message_header_end(T(c.text)), c.end) << c.text;
}

TEST(Framing, WaitsForTheBodyThenCutsOneMessage) {
    std::string head = "MESSAGE sip:a SIP/2.0\r\nContent-Length: 10\r\n\r\n";
    str buf = T("\r\n" + head + "0123");
    str msg;
    int consumed = -1;
    EXPECT_EQ(frame_message(buf, msg, consumed), frame_incomplete);
    EXPECT_TRUE(msg.empty());
    EXPECT_EQ(consumed, 2);
    EXPECT_TRUE(get_complete_message(buf).empty());

    buf = T("\r\n" + head + "0123456789" + "NEXT");
    EXPECT_EQ(frame_message(buf, msg, consumed), frame_complete);
    EXPECT_EQ(S(msg), head + "0123456789");
    EXPECT_EQ(consumed, 2 + (int)head.size() + 10);
    EXPECT_EQ(S(buf.substr(consumed)), "NEXT");
    EXPECT_EQ(S(get_complete_message(buf)), head + "0123456789");
}

TEST(Framing, CompactAndLowerCaseLengthNamesAndNoLength) {
    EXPECT_EQ(S(get_complete_message(T("X\r\nl: 2\r\n\r\nabc"))), "X\r\nl: 2\r\n\r\nab");
    EXPECT_EQ(S(get_complete_message(T("X\r\ncontent-length:3\r\n\r\nabcd"))), "X\r\ncontent-length:3\r\n\r\nabc");
    EXPECT_EQ(S(get_complete_message(T("GET / HTTP/1.1\r\n\r\nGET"))), "GET / HTTP/1.1\r\n\r\n");
    // A value that is no number counts as 0, as the field reader gives it.
    EXPECT_EQ(S(get_complete_message(T("X\r\nContent-Length: abc\r\n\r\nzz"))), "X\r\nContent-Length: abc\r\n\r\n");
    EXPECT_TRUE(get_complete_message(T("X\r\nContent-Length: 1\r\n")).empty());
    EXPECT_TRUE(get_complete_message(str()).empty());
}

TEST(Framing, BadContentLengthIsMalformedNotIncomplete) {
    const char* bad[] = {
        "X\r\nContent-Length: -1\r\n\r\n",
        "X\r\nContent-Length: 67108865\r\n\r\n",       // one above the limit
        "X\r\nContent-Length: 4294967306\r\n\r\n",     // would wrap to 10 in 32 bits
        "X\r\nContent-Length: 99999999999999999999999\r\n\r\n0123456789",
        "X\r\nl: -2147483648\r\n\r\n",
    };
    for (const char* b : bad) {
        str msg("x");
        int consumed = -1;
        EXPECT_EQ(frame_message(T(b), msg, consumed), frame_malformed) << b;
        EXPECT_TRUE(msg.empty());
        EXPECT_TRUE(get_complete_message(T(b)).empty());
    }
    // The limit itself is allowed (and waits for its body).
    str msg;
    int consumed;
    EXPECT_EQ(frame_message(T("X\r\nContent-Length: 67108864\r\n\r\n"), msg, consumed), frame_incomplete);
    EXPECT_EQ(frame_message(T("X\r\nContent-Length: -0\r\n\r\n"), msg, consumed), frame_complete);
}

// --- Base64 ---------------------------------------------------------------------

TEST(Base64, Rfc4648Vectors) {
    struct {
        const char* plain;
        const char* coded;
    } v[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
             {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
             {"ab", "YWI="},   {"a", "YQ=="}};
    for (auto& c : v) {
        EXPECT_EQ(S(base64_encode(str(c.plain), 18)), c.coded);
        EXPECT_EQ(S(base64_decode(str(c.coded))), c.plain);
    }
}

TEST(Base64, LineLayout) {
    str data(std::string(55, 'x').c_str());
    std::string e = S(base64_encode(data, 18));
    ASSERT_EQ(e.size(), 72u + 2 + 4);
    EXPECT_EQ(e.substr(72, 2), "\r\n");
    EXPECT_EQ(e.find("\r\n", 74), std::string::npos);
    // Exactly 18 groups: no line end at all.
    EXPECT_EQ(S(base64_encode(str(std::string(54, 'x').c_str()), 18)).find('\r'), std::string::npos);
    EXPECT_EQ(S(base64_encode(str("abcdef"), 1)), "YWJj\r\nZGVm");
    EXPECT_EQ(S(base64_encode(str("abcdef"), 0x7fffffff)), "YWJjZGVm");
    EXPECT_EQ(S(base64_encode(str("abcdef"), 0)), "YWJjZGVm");
}

TEST(Base64, DecodeSkipsNoiseAndStopsAtPad) {
    EXPECT_EQ(S(base64_decode(T("YW\r\nJj"))), "abc");
    EXPECT_EQ(S(base64_decode(T("YQ==xyz"))), "a");
    EXPECT_EQ(S(base64_decode(T("Y"))), "");            // one character gives nothing
    EXPECT_EQ(S(base64_decode(T("YWJjZ"))), "abc");
    EXPECT_EQ(S(base64_decode(T(std::string("Y\0W*J .", 7)))), "ab");
    // Every byte value survives a round trip, with line breaks in between.
    std::string all;
    for (int i = 0; i < 256; i++) all += (char)i;
    EXPECT_EQ(S(base64_decode(base64_encode(T(all), 18))), all);
}

// --- hex and bytes ------------------------------------------------------------------

TEST(Hex, EncodeDecode) {
    str b(byte(0x0A), byte(0xFF), byte(0x00));
    EXPECT_EQ(S(hex_encode(b, false)), "0aff00");
    EXPECT_EQ(S(hex_encode(b, true)), "0AFF00");
    EXPECT_TRUE(hex_encode(str(), true).empty());
    EXPECT_EQ(S(hex_decode(T("0aFf"))), "\x0a\xff");
    EXPECT_EQ(S(hex_decode(T("abc"))), "\xab");
    EXPECT_TRUE(hex_decode(T("0g")).empty());
    EXPECT_TRUE(hex_decode(T("00 1")).empty());
    EXPECT_EQ(S(hex_decode(T(std::string("41\0zz", 5)))), "A");   // stops at NUL
    EXPECT_EQ(S(hex_decode(T(std::string("4\0", 2)))), "");
    EXPECT_EQ(hex_digit_value('7'), 7);
    EXPECT_EQ(hex_digit_value('c'), 12);
    EXPECT_EQ(hex_digit_value('C'), 12);
    EXPECT_EQ(hex_digit_value('g'), 0);
}

TEST(Hex, NumbersInBytes) {
    EXPECT_EQ(S(uint_to_bytes(0x01020304u, 4)), "\x01\x02\x03\x04");
    EXPECT_EQ(S(uint_to_bytes(0x01020304u, 2)), "\x03\x04");
    EXPECT_EQ(S(uint_to_bytes(0x010203u, 3)), "\x01\x02\x03");
    EXPECT_TRUE(uint_to_bytes(5, 0).empty());
    EXPECT_EQ(bytes_to_uint(T("\x01\x02")), 0x0102u);
    EXPECT_EQ(bytes_to_uint(str()), 0u);
    EXPECT_EQ(bytes_to_uint(T("\x09\x01\x02\x03\x04")), 0x01020304u);
    EXPECT_EQ(bytes_to_uint(uint_to_bytes(0xDEADBEEFu, 4)), 0xDEADBEEFu);
}

// --- lists ---------------------------------------------------------------------------

TEST(Lists, SplitJoinAndMembership) {
    std::vector<str> l = split_to_list(T(",a,,b,"), ',');
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(S(l[0]), "a");
    EXPECT_EQ(S(l[1]), "b");
    EXPECT_EQ(S(join_list(l)), "a b");
    EXPECT_TRUE(split_to_list(T(",,,"), ',').empty());
    EXPECT_EQ(split_to_list(T("b a b"), ' ').size(), 3u);
    // Any byte of a separator set splits; runs of them make no empty words.
    std::vector<str> t = split_to_list(T("\t7 x\t\t2  "), " \t");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(S(t[0]), "7");
    EXPECT_EQ(S(t[2]), "2");
    EXPECT_TRUE(split_to_list(T(" \t "), " \t").empty());

    std::set<str> s = split_to_set(T("b a b"), ' ');
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(S(join_set(s)), "a b");

    EXPECT_EQ(S(join_list({str(), str("x")})), "x");
    EXPECT_EQ(S(join_list({str("a"), str(), str("b")})), "a  b");

    EXPECT_TRUE(word_in_list(T("anything"), str()));
    EXPECT_TRUE(word_in_list(T("b"), T("  a  b ")));
    EXPECT_FALSE(word_in_list(T("B"), T("a b")));
    EXPECT_FALSE(word_in_list(T("ab"), T("a b")));
    EXPECT_FALSE(word_in_list(str(), T("a b")));
}

// --- numbers in text -------------------------------------------------------------------

TEST(Numbers, IncrementDecimal) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"129", "130"}, {"999", "1000"}, {"", "1"}, {"12a9", "12a9"}, {"1a2", "1a3"}, {"0", "1"}, {"9", "10"}};
    for (auto& c : cases) EXPECT_EQ(S(increment_decimal(str(c.in))), c.out) << c.in;
    str source("129");
    str copy = source;
    increment_decimal(copy);
    EXPECT_EQ(S(source), "129");   // the input is never changed
}

TEST(Numbers, MsTextToSeconds) {
    EXPECT_EQ(ms_text_to_seconds(T("1499")), 1);
    EXPECT_EQ(ms_text_to_seconds(T("1500")), 2);
    EXPECT_EQ(ms_text_to_seconds(T("")), 0);
    EXPECT_EQ(ms_text_to_seconds(T("-1400")), 0);
    EXPECT_EQ(ms_text_to_seconds(T("2147483647")), 2147484);
}

// --- layout ------------------------------------------------------------------------------

TEST(Layout, FoldLine) {
    std::string s59(59, 'x');
    EXPECT_EQ(S(fold_line(T(s59), 60)), s59);
    std::string s61 = std::string(30, 'a') + " " + std::string(30, 'b');
    EXPECT_EQ(S(fold_line(T(s61), 60)), std::string(30, 'a') + "\r\n  " + std::string(30, 'b'));
    // No blank: cut at the width, continuation with two blanks.
    std::string s70(70, 'y');
    EXPECT_EQ(S(fold_line(T(s70), 60)), std::string(60, 'y') + "\r\n  " + std::string(10, 'y'));
    EXPECT_TRUE(fold_line(str(), 60).empty());
    // Every line is shorter than the width; a too small width still ends.
    std::string r = S(fold_line(T(std::string(500, 'z')), 1));
    EXPECT_FALSE(r.empty());
    size_t pos = 0, next;
    while ((next = r.find("\r\n", pos)) != std::string::npos) {
        EXPECT_LE(next - pos, 3u);
        pos = next + 2;
    }
}

TEST(Layout, WrapKeepsIndentAndBullets) {
    std::string words;
    while (words.size() < 100) words += "word ";
    words.resize(100);
    std::string out = S(wrap_text(T("     - " + words), 72));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    EXPECT_EQ(out.substr(0, 7), "     - ");
    size_t line2 = out.find("\r\n") + 2;
    EXPECT_EQ(out.substr(line2, 7), "       ");
    EXPECT_NE(out[line2 + 7], ' ');
    size_t pos = 0, next;
    while ((next = out.find("\r\n", pos)) != std::string::npos) {
        EXPECT_LE(next - pos, 72u);
        pos = next + 2;
    }
}

TEST(Layout, WrapUnbreakableWordsAndBlankLines) {
    std::string longword(90, 'q');
    EXPECT_EQ(S(wrap_text(T("ab " + longword + " cd"), 72)), "ab\r\n" + longword + "\r\ncd\r\n");
    EXPECT_EQ(S(wrap_text(T(longword), 72)), longword + "\r\n");
    EXPECT_EQ(S(wrap_text(T("a\r\n   \r\nb"), 72)), "a\r\n\r\nb\r\n");
    EXPECT_EQ(S(wrap_text(T("x y"), 0)), "x\r\ny\r\n");   // no room at all
    EXPECT_TRUE(wrap_text(str(), 72).empty());
    EXPECT_EQ(S(wrap_text(T("o item"), 3)), "o\r\n  item\r\n");
}

// --- references and search ------------------------------------------------------------------

TEST(CharRefs, Utf8Sequences) {
    EXPECT_EQ(S(utf8_to_char_refs(T("\xc3\xa9"))), "&#233;");
    EXPECT_EQ(S(utf8_to_char_refs(T("\xc3" "A"))), "");
    EXPECT_EQ(S(utf8_to_char_refs(T("\xc3"))), "");
    EXPECT_EQ(S(utf8_to_char_refs(T("a\xe2\x82\xac!"))), "a&#8364;!");
    EXPECT_EQ(S(utf8_to_char_refs(T("\xf0\x9f\x98\x80"))), "&#128512;");
    EXPECT_EQ(S(utf8_to_char_refs(T("\xe2\x82"))), "&#8320;");   // a missing byte counts as 0
    EXPECT_EQ(S(utf8_to_char_refs(T("\x80\xfe\xff"))), "\x80\xfe\xff");
}

TEST(TextSearch, XmlTagContent) {
    EXPECT_EQ(S(get_xml_tag_content(T("<HTML><Title>Hi There</TITLE></html>"), T("title"))), "hi there");
    EXPECT_EQ(S(get_xml_tag_content(T("<title lang=x>a</title>"), T("title"))), "a");
    EXPECT_TRUE(get_xml_tag_content(T("<title>a"), T("title")).empty());
    EXPECT_TRUE(get_xml_tag_content(T("a</title>"), T("title")).empty());
    EXPECT_EQ(S(get_xml_tag_content(T("</title><title>x"), T("title"))), "x");
    EXPECT_TRUE(get_xml_tag_content(T("<title</title>"), T("title")).empty());
}

// --- small helpers -----------------------------------------------------------------------------

TEST(SmallHelpers, Misc) {
    EXPECT_EQ(S(strip_trailing_slash(T("a/"))), "a");
    EXPECT_EQ(S(strip_trailing_slash(T("a\\"))), "a");
    EXPECT_EQ(S(strip_trailing_slash(T("a"))), "a");
    EXPECT_TRUE(strip_trailing_slash(str()).empty());

    EXPECT_EQ(S(uint_to_hex_text(0, 0)), "0");
    EXPECT_EQ(S(uint_to_hex_text(0xABCu, 0)), "ABC");
    EXPECT_EQ(S(uint_to_hex_text(0xABCu, 6)), "000ABC");
    EXPECT_EQ(S(uint_to_hex_text(0xABCu, 2)), "BC");
    EXPECT_EQ(S(uint_to_hex_text(0xABCu, 17)), "ABC");

    EXPECT_EQ(S(dotted_quad_text(10, 0, -1, 255)), "10.0.-1.255");
    EXPECT_TRUE(is_digit_quad(T("1.2.3.4")));
    EXPECT_TRUE(is_digit_quad(T("999..1.2.3.x")));
    EXPECT_FALSE(is_digit_quad(T("1.2.3")));
    EXPECT_FALSE(is_digit_quad(T("1.2.a.4")));
}

TEST(SmallHelpers, Ucs2) {
    EXPECT_EQ(S(ucs2_to_utf8(T(std::string("\x00" "A" "\x00\xe9" "\x20\xac", 6)))), "A\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(S(ucs2_to_utf8(T("\x01"))), "\xc4\x80");   // a lone last byte has a low byte 0
    EXPECT_EQ(S(utf8_to_ucs2(T("A\xc3\xa9\xe2\x82\xac"))), std::string("A\x00\xe9\x00\xac\x20", 6));
    EXPECT_EQ(S(utf8_to_ucs2(T("\xc3" "A" "B"))), std::string("B\x00", 2));
    EXPECT_EQ(S(utf8_to_ucs2(T("\xf0\x9f\x98\x80" "C"))), std::string("C\x00", 2));
    EXPECT_TRUE(utf8_to_ucs2(T("\xe2\x82")).empty());
}

TEST(SmallHelpers, AddressClasses) {
    struct {
        byte a, b, c, d;
        bool priv, routable;
    } cases[] = {
        {10, 1, 2, 3, true, false},       {172, 16, 0, 1, true, false},  {172, 31, 9, 9, true, false},
        {172, 32, 0, 1, false, true},     {192, 168, 1, 1, true, false}, {169, 254, 1, 1, true, true},
        {0, 0, 0, 0, true, false},        {255, 255, 255, 255, true, false}, {127, 0, 0, 1, false, false},
        {127, 0, 0, 2, false, true},      {8, 8, 8, 8, false, true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(is_private_ipv4(c.a, c.b, c.c, c.d), c.priv) << int(c.a) << "." << int(c.b);
        EXPECT_EQ(is_routable_ipv4(c.a, c.b, c.c, c.d), c.routable) << int(c.a) << "." << int(c.b);
        str bytes(c.a, c.b, c.c, c.d);
        EXPECT_EQ(is_private_address_bytes(bytes), c.priv);
        EXPECT_EQ(is_routable_address_bytes(bytes), c.routable);
    }
    EXPECT_TRUE(is_link_local_ipv4(169, 254));
    EXPECT_FALSE(is_link_local_ipv4(169, 253));
    EXPECT_FALSE(is_routable_address_bytes(str()));   // reads as 0.0.0.0
}

// --- random ------------------------------------------------------------------------------------

TEST(Random, LengthsAlphabetsAndVariety) {
    EXPECT_TRUE(random_bytes(0).empty());
    EXPECT_TRUE(random_bytes(-3).empty());
    EXPECT_EQ(random_bytes(33).length(), 33);
    EXPECT_NE(S(random_bytes(16)), S(random_bytes(16)));
    str s = random_string(200);
    ASSERT_EQ(s.length(), 200);
    for (int i = 0; i < s.length(); i++) {
        unsigned c = s.at(i);
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << c;
    }
    str h = random_hex(7);
    ASSERT_EQ(h.length(), 7);
    EXPECT_EQ(hex_decode(h + str("0")).length(), 4);
    EXPECT_EQ(random_hex(300).length(), 300);
    for (int i = 0; i < 100; i++) {
        int v = random_number();
        EXPECT_GE(v, 0);
        EXPECT_LE(v, RAND_MAX);
    }
    // The kernel source ignores srand: the same seed gives different values.
    srand(1);
    str a = random_bytes(16);
    srand(1);
    EXPECT_NE(S(a), S(random_bytes(16)));
}
