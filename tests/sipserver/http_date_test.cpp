// The RFC 1123 dates of the Date header.
#include <gtest/gtest.h>

#include "sipserver/http_date.h"

TEST(HttpDate, Rfc1123Form) {
    struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1797156210, "Sun, 13 Dec 2026 10:03:30 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (auto& c : cases) EXPECT_EQ(format_http_date(c.seconds).to_string(), c.text) << c.seconds;
}
