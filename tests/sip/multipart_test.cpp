#include "sip/multipart.h"

#include <gtest/gtest.h>

static std::vector<std::string> split(const std::string& body, const char* boundary) {
    std::vector<std::string> out;
    for (const str& p : split_multipart(str::from(body), str(boundary))) out.push_back(p.to_string());
    return out;
}

TEST(Multipart, Split) {
    using v = std::vector<std::string>;
    EXPECT_EQ(split("pre--b\r\none\r\n--b\r\ntwo\r\n--b--\r\nafter", "b"), (v{"pre", "one\r\n", "two\r\n"}));
    EXPECT_EQ(split("--b\r\none\r\n--b\r\ntwo", "b"), (v{"one\r\n"}));       // no closing delimiter
    EXPECT_EQ(split("no delimiter at all", "b"), v{});
    EXPECT_EQ(split("", "b"), v{});
    EXPECT_EQ(split("--b--b--b--", "b"), v{});                              // "--" after the first ends it
    EXPECT_EQ(split("--bX--b\r\n--b--", "b"), (v{"X"}));
    EXPECT_EQ(split("--b\r\n--b\r\n--b--", "b"), v{});                       // empty parts are skipped
    std::string binary("--b\r\n\0\0\r\n--b--", 15);
    auto parts = split(binary, "b");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], std::string("\0\0\r\n", 4));
}

TEST(Multipart, ManyTinyPartsEndQuickly) {
    std::string body;
    for (int i = 0; i < 100000; i++) body += "--xa";
    EXPECT_EQ(split(body, "x").size(), 99999u);   // the "a" after the last delimiter is no part
    std::string empty_boundary(50000, '-');
    EXPECT_TRUE(split(empty_boundary, "").empty());
}
