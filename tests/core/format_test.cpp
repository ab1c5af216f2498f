#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/str.h"

static std::string S(const str& s) { return s.to_string(); }

TEST(Format, DecimalConversionWidthsAndFlags) {
    struct {
        const char* fmt;
        int value;
        const char* want;
    } cases[] = {
        {"%05d", -42, "-0042"}, {"%03d", 7, "007"},     {"%2d", 7, " 7"},       {"%2d", 123, "123"},
        {"%d", 0, "0"},         {"%012d", 42, "42"},     {"%d", INT_MIN, "-2147483648"},
        {"%d", INT_MAX, "2147483647"}, {"%5d", -42, "  -42"}, {"%010d", 5, "0000000005"},
        {"%011d", -42, "-0000000042"},  // the sign leaves ten digits, which pad
        {"%0d", 3, "3"},        {"%1d", -3, "-3"},
    };
    for (auto& c : cases) EXPECT_EQ(S(str::format(c.fmt, c.value)), c.want) << c.fmt << " " << c.value;
}

TEST(Format, UnsignedIgnoresWidth) {
    EXPECT_EQ(S(str::format("%u", 4294967295u)), "4294967295");
    EXPECT_EQ(S(str::format("%5u", 7u)), "7");
    EXPECT_EQ(S(str::format("%05u", 7u)), "7");
    // A negative int given to %u reads as its 32-bit unsigned value.
    EXPECT_EQ(S(str::format("%u", -1)), "4294967295");
}

TEST(Format, WideIntegersKeepTheirValue) {
    EXPECT_EQ(S(str::format("%d", (long long)-5000000000LL)), "-5000000000");
    EXPECT_EQ(S(str::format("%u", (unsigned long long)10000000000ULL)), "10000000000");
    EXPECT_EQ(S(str::format("%d", 4000000000u)), "4000000000");
    EXPECT_EQ(S(str::format("%d", (size_t)17)), "17");
}

TEST(Format, HexConversionIsFourUpperCaseDigits) {
    EXPECT_EQ(S(str::format("%x", 74565)), "2345");
    EXPECT_EQ(S(str::format("%x", 0)), "0000");
    EXPECT_EQ(S(str::format("%x", 0xabu)), "00AB");
    EXPECT_EQ(S(str::format("%8x", 0xabu)), "00AB");   // width ignored
}

TEST(Format, ByteAndTextConversions) {
    str ab(byte(0x0A), byte(0xFF));
    EXPECT_EQ(S(str::format("%h", ab)), "0aff");
    EXPECT_EQ(S(str::format("%H", ab)), "0AFF");
    EXPECT_EQ(S(str::format("[%h][%H]", str(), str())), "[][]");
    EXPECT_EQ(S(str::format("%c%c", 'o', 0x16b)), "ok");   // low byte only
    str with_zero("a\0b", 3);
    EXPECT_EQ(S(str::format("<%s>", with_zero)), std::string("<a\0b>", 5));
    EXPECT_EQ(S(str::format("%S|%S", "abc", (const char*)nullptr)), "abc|");
    EXPECT_EQ(S(str::format("%10s|", str("ab"))), "ab|");
}

TEST(Format, LongTextArgumentsAreCopiedWhole) {
    std::string big(5000, 'z');
    str b = str::from(big);
    str r = str::format("<%s>%d", b, 7);
    EXPECT_EQ(S(r), "<" + big + ">7");
    EXPECT_FALSE(b.is_exposed());   // formatting never pins the source buffer
}

TEST(Format, PercentAndUnknownConversions) {
    EXPECT_EQ(S(str::format("%d%%", 50)), "50%");
    EXPECT_EQ(S(str::format("%5%")), "%");
    // An unknown conversion writes nothing and takes no argument.
    EXPECT_EQ(S(str::format("a%qb%d", 9)), "ab9");
    EXPECT_EQ(S(str::format("%ld", 9)), "d");
    // A trailing "%" (even with digits) writes nothing.
    EXPECT_EQ(S(str::format("x%")), "x");
    EXPECT_EQ(S(str::format("x%12")), "x");
    EXPECT_EQ(S(str::format("x%0")), "x");
    EXPECT_TRUE(str::format(nullptr).empty());
    EXPECT_TRUE(str::format("").empty());
}

TEST(Format, MismatchedOrMissingArgumentsWriteNothing) {
    // Wrong kind: consumed, nothing written.
    EXPECT_EQ(S(str::format("[%d][%s]", "text", 5)), "[][]");
    EXPECT_EQ(S(str::format("[%s][%d]", 5, 6)), "[][6]");
    EXPECT_EQ(S(str::format("[%x][%c][%u]", str("a"), str("b"), str("c"))), "[][][]");
    // Too few arguments.
    EXPECT_EQ(S(str::format("%d-%d-%s", 1)), "1--");
    // Null str pointers.
    EXPECT_EQ(S(str::format("[%s][%h]", (const str*)nullptr, (const str*)nullptr)), "[][]");
    // The string kinds stand in for each other.
    EXPECT_EQ(S(str::format("%s/%S", "c", str("s"))), "c/s");
}

TEST(Format, MixedFormatLikeALogLine) {
    str user("alice");
    EXPECT_EQ(S(str::format("%s:%d", user, 5060)), "alice:5060");
    EXPECT_EQ(S(str::format("REGISTER %s from %S port %u (%02d%%)", user, "10.0.0.1", 5060u, 7)),
              "REGISTER alice from 10.0.0.1 port 5060 (07%)");
}

TEST(NumberText, MinimumDigits) {
    struct {
        int v;
        int m;
        const char* want;
    } cases[] = {
        {5, 3, "005"}, {-5, 3, "-05"}, {123456, 3, "123456"}, {INT_MIN, 0, "-2147483648"},
        {0, 0, "0"},   {0, 1, "0"},    {0, 4, "0000"},        {7, 10, "0000000007"},
        {7, 11, "7"},  {7, -3, "7"},   {-7, 1, "-7"},         {-7, 2, "-7"},
        {INT_MIN, 12, "-2147483648"},
    };
    for (auto& c : cases) EXPECT_EQ(S(str(c.v, c.m)), c.want) << c.v << " " << c.m;
    EXPECT_EQ(S(str(4294967295u, 0)), "4294967295");
    EXPECT_EQ(S(str(42u, 5)), "00042");
    EXPECT_EQ(S(str(42u, 11)), "42");
}

TEST(NumberText, DecimalOfSixtyFourBits) {
    EXPECT_EQ(S(decimal(0)), "0");
    EXPECT_EQ(S(decimal(-42)), "-42");
    EXPECT_EQ(S(decimal(5000000000LL)), "5000000000");
    EXPECT_EQ(S(decimal(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(S(decimal(INT64_MAX)), "9223372036854775807");
}

TEST(NumberText, HexText) {
    EXPECT_EQ(S(hex_text(0, 0)), "0");
    EXPECT_EQ(S(hex_text(0xABCDEFu, 0)), "ABCDEF");
    EXPECT_EQ(S(hex_text(0x12345u, 4)), "2345");
    EXPECT_EQ(S(hex_text(0x5u, 4)), "0005");
    EXPECT_EQ(S(hex_text(0xFFFFFFFFu, 8)), "FFFFFFFF");
    EXPECT_EQ(S(hex_text(0xFFFFFFFFu, 2)), "FF");
    EXPECT_EQ(S(hex_text(0x1u, 12)), "000000001");   // at most the 8 pad digits and the text
}

static const str block = str::from(
    "INVITE sip:a@b SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 1.2.3.4\r\n"
    "SUBJECT:  hello \r\n"
    "Folded: one\r\n two\r\n"
    "l: 12\r\n"
    "NoSeparator\r\n"
    "\r\n"
    "Body-Field: in body\r\n");

TEST(HeaderFields, FindIgnoresCaseAndFolds) {
    EXPECT_EQ(S(get_header_field(block, str("subject"), ':', str::lws)), "hello");
    EXPECT_EQ(S(get_header_field(block, str("via"), ':', str::lws)), "SIP/2.0/UDP 1.2.3.4");
    EXPECT_EQ(S(get_header_field(block, str("Folded"), ':', str::lws)), "one\r\n two");
    EXPECT_EQ(S(find_header_line(block, str("folded"), str(), ':', str::lws)), "Folded: one\r\n two");
    EXPECT_TRUE(get_header_field(block, str("Missing"), ':', str::lws).empty());
    EXPECT_TRUE(find_header_line(block, str("Missing"), str(), ':', str::lws).empty());
}

TEST(HeaderFields, CompactNamesBodyLinesAndNoSeparator) {
    EXPECT_EQ(S(get_header_field_compact(block, str("Content-Length"), str("l"), ':', str::lws)), "12");
    EXPECT_EQ(S(get_header_field_compact(block, str("content-length"), str("L"), ':', str::lws)), "12");
    EXPECT_TRUE(get_header_field(block, str("Content-Length"), ':', str::lws).empty());
    // The search goes on past the empty line into the body.
    EXPECT_EQ(S(get_header_field(block, str("body-field"), ':', str::lws)), "in body");
    // A line with the name but no separator has an empty value.
    EXPECT_EQ(S(find_header_line(block, str("noseparator"), str(), ':', str::lws)), "NoSeparator");
    EXPECT_TRUE(get_header_field(block, str("NoSeparator"), ':', str::lws).empty());
    EXPECT_TRUE(get_header_field(str(), str("x"), ':', str::lws).empty());
    EXPECT_EQ(S(get_header_field(str("X:1"), str("x"), ':', str::lws)), "1");
}

// The header line as the str methods define it: line ends and folding of
// str::line_start / line_end, word 0 of str::word, str::trim.
static std::string header_line_by_str_methods(const str& block, const str& name, const str& compact, char sep,
                                              const str& trim) {
    str rest = block;
    while (!rest.empty()) {
        str line = rest.left(rest.line_end(0, true) - rest.buffer_start());
        str field = line.word(0, sep).trim(trim);
        if (field.equals_nocase(name) || (!compact.empty() && field.equals_nocase(compact))) return S(line);
        int next = rest.line_start(1, true) - rest.buffer_start();
        if (next <= 0 || next >= rest.length()) break;
        rest = rest.substr(next);
    }
    return std::string();
}

TEST(HeaderFields, LineEndsFoldingSeparatorsAndTrimAsTheStrMethods) {
    struct {
        const char* block;
        const char* name;
        const char* compact;
        char sep;
        const char* trim;
        const char* want;
    } cases[] = {
        {"A: 1\nB: 2\n", "b", "", ':', " ", "B: 2"},                 // lone LF
        {"A: 1\rB: 2\r", "B", "", ':', " ", "B: 2"},                 // lone CR
        {"A: 1\n\rB: 2", "b", "", ':', " ", "B: 2"},                 // LF CR is one line end
        {"A: 1\r\r\nB: 2", "b", "", ':', " ", "B: 2"},             // CR, then CR LF
        {"A: 1\r\n\tB: 2\r\nB: 3", "b", "", ':', " ", "B: 3"},   // folded with a tab
        {"A: 1\n B: 2\nB: 3", "b", "", ':', " ", " B: 2"},          // only CR LF folds
        {"::X: 1\r\n", "x", "", ':', " ", "::X: 1"},                // separators before the name
        {"  X  : 1\r\n", "x", "", ':', " ", "  X  : 1"},            // the name trimmed
        {"  X  : 1\r\n", "x", "", ':', "", ""},                     // no trim set: no trim
        {"X=1;Y=2\r\n", "y", "", '=', " ", ""},                     // other separator
        {"Y=2\r\n", "Y", "", '=', " ", "Y=2"},
        {"\r\n\r\nk: v", "Supported", "k", ':', " ", "k: v"},    // empty lines, compact name
        {"", "x", "", ':', " ", ""},
        {"x", "x", "", ':', " ", "x"},                              // no line end at all
        {"A: 1\r\nB: 2\r\n", "", "", ':', " ", ""},                // an empty name matches no line with a name
        {"A: 1\r\n\r\nB: 2", "", "", ':', " ", ""},                // ... but the empty line
    };
    for (const auto& c : cases) {
        str block_text = str::from(c.block);
        str name(c.name), compact(c.compact), trim(c.trim);
        std::string want = header_line_by_str_methods(block_text, name, compact, c.sep, trim);
        EXPECT_EQ(want, c.want) << c.block;
        EXPECT_EQ(S(find_header_line(block_text, name, compact, c.sep, trim)), want) << c.block;
        // The search reads a copy: the block's buffer is not marked exposed.
        EXPECT_FALSE(block_text.is_exposed()) << c.block;
        // A slice of a longer text: offsets count from the slice.
        str framed = str::from(std::string("\r\nZZ") + c.block + "\r\nZZ");
        str slice = framed.substr(4, block_text.length());
        EXPECT_EQ(S(find_header_line(slice, name, compact, c.sep, trim)), want) << c.block;
    }
    // A block too large to copy is walked in slices, with the same result.
    std::string large;
    while (large.size() < 20000) large += "X-Filler: some text to fill the block\r\n";
    str big = str::from(large + "Folded: one\r\n two\r\nl: 7\r\n");
    EXPECT_EQ(S(find_header_line(big, str("folded"), str(), ':', str::lws)), "Folded: one\r\n two");
    EXPECT_EQ(S(get_header_field_compact(big, str("Content-Length"), str("l"), ':', str::lws)), "7");
    EXPECT_TRUE(find_header_line(big, str("Missing"), str(), ':', str::lws).empty());
}

TEST(HeaderFields, SetReplacesKeepingTheWrittenName) {
    str h = str::from("Host: a\r\nCONTENT-TYPE: text/plain\r\nX: y\r\n\r\nbody");
    str r = set_header_field(h, str("Content-Type"), str("c"), str("text/html"), ':', str(" "));
    EXPECT_EQ(S(r), "Host: a\r\nCONTENT-TYPE: text/html\r\nX: y\r\n\r\nbody");
    str c = set_header_field(str::from("c: a/b\r\n\r\n"), str("Content-Type"), str("c"), str("x/y"), ':', str(" "));
    EXPECT_EQ(S(c), "c: x/y\r\n\r\n");
}

TEST(HeaderFields, SetAddsBeforeTheEmptyLineOrAtTheEnd) {
    str h = str::from("Host: a\r\n\r\nX: body");
    // A field that only occurs in the body is not replaced there.
    EXPECT_EQ(S(set_header_field(h, str("X"), str(), str("1"), ':', str(" "))), "Host: a\r\nX: 1\r\n\r\nX: body");
    EXPECT_EQ(S(set_header_field(str::from("Host: a\r\n"), str("Y"), str(), str("2"), ':', str(""))),
              "Host: a\r\nY:2\r\n");
    EXPECT_EQ(S(set_header_field(str(), str("Y"), str(), str("2"), ':', str(" "))), "Y: 2\r\n");
    // A last line without its line end gets one before the new field.
    EXPECT_EQ(S(set_header_field(str::from("Host: a"), str("Y"), str(), str("2"), ':', str(" "))),
              "Host: a\r\nY: 2\r\n");
}

TEST(HeaderFields, SetNeverLetsLineEndsIntoAValue) {
    str r = set_header_field(str::from("A: 1\r\n\r\n"), str("B"), str(), str::from(std::string("x\r\nEvil: 1\0", 11)),
                             ':', str(" "));
    EXPECT_EQ(S(r), "A: 1\r\nB: x  Evil: 1 \r\n\r\n");
    EXPECT_TRUE(get_header_field(r, str("Evil"), ':', str::lws).empty());
}
