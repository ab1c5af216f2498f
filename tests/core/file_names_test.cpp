// Which file names from outside may be looked up below our directories.
#include "core/file_names.h"

#include <gtest/gtest.h>

#include <string>

// Two dots refuse a name wherever they stand, so "a..b" fails. The leading-slash test sees the
// name without its outer blanks: " /etc/passwd" fails, while "  style.css " passes.
TEST(file_names, safe_and_unsafe_names) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"login.htm", true},
        {"img/l11.gif", true},
        {"wac/js/library/jquery.js", true},
        {"  style.css ", true},   // blanks around do not count
        {"a.b.c", true},
        {"", false},
        {"   ", false},
        {"../x", false},
        {"a/../b", false},
        {"a..b", false},
        {"/etc/passwd", false},
        {" /etc/passwd", false},
        {".x", false},
        {".", false},
        {"\\x", false},
        {"a\\b", false},
        {"a:b", false},
        {"c:\\x", false},
        {"a:", false},
        {std::string("a\0b", 3), false},
        {"a\nb", false},
        {"a\x7f", false},
    };
    // The length goes along because a name may hold a NUL byte; read as a C string, "a\0b" would
    // shrink to the harmless "a".
    for (const auto& c : cases)
        EXPECT_EQ(is_safe_file_name(str(c.name.data(), (int)c.name.size())), c.safe) << "'" << c.name << "'";
}
