// The HTTP response writers byte for byte, the date texts under a fixed
// clock, the content types, and which answers report a success to the IP
// access list.
#include <gtest/gtest.h>

#include <string>

#include "core/time.h"
#include "web/brand.h"
#include "sipserver/access_list.h"
#include "web/http_request.h"

namespace {

// Checks the texts that the response writers queue in detached_output, on connections that have no
// socket. The fixture replaces the wall clock before a test and releases it afterwards, so dates
// are fixed and a test moves time by assigning fixed_ms. Output accumulates on a connection, which
// is why a test that writes several answers makes a new http_request for each. The last test
// leaves the text aside and watches the list of failed logins, which is shared between connections
// and therefore emptied around its cases.
uint64_t fixed_ms = 0;
// The clock is in milliseconds, hence the factor 1000 wherever a test starts from tuesday, which
// is in seconds. The variable is read at call time, so a new fixed_ms takes effect without
// installing the clock again.
void read_fixed_clock(uint64_t& ms) { ms = fixed_ms; }

// 2012-11-06 08:49:37 UTC.
const uint64_t tuesday = 1352191777;

class http_writers : public ::testing::Test {
protected:
    void SetUp() override {
        // Set again for every test, because date_texts moves the time and the variable outlives
        // the fixture object.
        fixed_ms = tuesday * 1000;
        timestamp::set_wall_clock(read_fixed_clock);
    }
    // Without this, later tests in the same program would go on reading the fixed time.
    void TearDown() override { timestamp::set_wall_clock(nullptr); }

    // Starts directly as protocol 1, HTTP, so the writers can be called without a request having
    // been read. Status lines then carry HTTP/1.1 unless version is set.
    http_request r{1, false};
    std::string out() { return r.detached_output.to_string(); }
    // Built from version_text so that a new program version does not break the expected bytes.
    std::string server() { return std::string("Server: PBX/") + version_text + " (Linux)\r\n"; }
};

TEST_F(http_writers, date_texts) {
    // A zero or negative offset gives the start of the current day, not the current time: 08:49:37
    // becomes 00:00:00.
    EXPECT_EQ(http_time_text(0).to_string(), "Tue, 06 Nov 2012 00:00:00 GMT");
    EXPECT_EQ(http_time_text(-100).to_string(), "Tue, 06 Nov 2012 00:00:00 GMT");
    // The clock stands at 07:49:37 and the offset of 3600 seconds brings it to 08:49:37. A
    // positive offset keeps the time of day and writes the date with hyphens, where the midnight
    // form has spaces.
    fixed_ms = (tuesday - 3600) * 1000;
    EXPECT_EQ(http_time_text(3600).to_string(), "Tue, 06-Nov-2012 08:49:37 GMT");
    fixed_ms = (tuesday - 9 * 3600) * 1000;   // the day before
    // Nine hours before 08:49:37 is 23:49:37 on Monday, so the midnight is that of the 5th.
    EXPECT_EQ(http_time_text(0).to_string(), "Mon, 05 Nov 2012 00:00:00 GMT");
}

TEST_F(http_writers, mime_types) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.gif", "image/gif"}, {"a.jpg", "image/jpg"}, {"x/a.tif", "image/tiff"}, {"a.bmp", "image/bmp"},
        {"favicon.ico", "image/x-icon"}, {"a.css", "text/css"}, {"m.wav", "audio/wav"},
        {"A.GIF", "application/octet-stream"}, {"a.jpeg", "application/octet-stream"},
        {"gif", "application/octet-stream"}, {"", "application/octet-stream"},
        {"img/logo.png", "image/png"}, {"i.svg", "image/svg+xml"}, {"f.woff2", "font/woff2"},
        {"d.json", "application/json"}, {"ajson", "application/octet-stream"},
        {"f.woff", "application/octet-stream"}, {"a.PNG", "application/octet-stream"},
    };
    // A match needs the dot and the exact lower-case ending: "gif", "ajson" and "A.GIF" all fall
    // back to application/octet-stream.
    for (auto& c : cases) EXPECT_EQ(mime_type_of(str(c.name)).to_string(), c.type) << c.name;
}

TEST_F(http_writers, send_uncached_sends_and_clears_the_body) {
    r.body = str("<x/>");
    r.send_uncached(str("text/xml"));
    EXPECT_EQ(out(), "HTTP/1.1 200 Ok\r\nDate: Tue, 06 Nov 2012 00:00:00 GMT\r\nContent-Type: text/xml\r\n"
                     "Cache-Control: no-cache\r\nCache-Control: no-store\r\n" +
                         server() + "Content-Length: 4\r\n\r\n<x/>");
    // The body must be empty once it is queued, or the next answer on the connection could start
    // with the old text.
    EXPECT_TRUE(r.body.empty());
}

TEST_F(http_writers, send_content_variants) {
    const struct {
        const char* type;
        const char* modified;
        bool keep_alive;
        std::string lines;
    } cases[] = {
        {"", "", false, "Cache-Control: no-cache\r\n"},
        {"text/css", "", true,
         "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\nCache-Control: no-cache\r\nContent-Type: text/css\r\n"},
        {"image/gif", "Mon, 05 Nov 2012 00:00:00 GMT", false,
         "Last-Modified: Mon, 05 Nov 2012 00:00:00 GMT\r\nCache-Control: public\r\nContent-Type: image/gif\r\n"},
    };
    for (auto& c : cases) {
        http_request q(1, false);
        // The status line takes its version from the connection, so an HTTP/1.0 client is answered
        // with HTTP/1.0.
        q.version = str("HTTP/1.0");
        q.send_content(str("body"), str(c.type), str(c.modified), c.keep_alive);
        // An empty type leaves out Content-Type, and an empty date leaves out Last-Modified. A
        // date also turns no-cache into public, so only content with a known age may be cached.
        EXPECT_EQ(q.detached_output.to_string(),
                  "HTTP/1.0 200 Ok\r\nDate: Tue, 06 Nov 2012 00:00:00 GMT\r\nContent-Length: 4\r\n" + server() +
                      c.lines + "\r\nbody");
    }
}

TEST_F(http_writers, status_error_challenge_and_redirect) {
    // send_status writes just the type and the length, without the Date, Server and cache lines of
    // the 200 writers.
    r.send_status(404, str("Not Found"), str("text/plain"), str("no"));
    EXPECT_EQ(out(), "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nno");

    http_request e(1, false);
    e.send_error_page(str("500 Loop Detected"), str("Request would create a loop"));
    std::string page = "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>Request would create a loop</h1>\r\n"
                       "<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n";
    EXPECT_EQ(e.detached_output.to_string(),
              "HTTP/1.1 500 Loop Detected\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n"
              "Cache-Control: no-store\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);

    // The message is text: a requested name in it cannot add markup.
    http_request x(1, false);
    x.send_error_page(str("404 Not Found"), str("File <script>alert('x')</script>&\" not found"));
    std::string escaped = x.detached_output.to_string();
    EXPECT_NE(escaped.find("<h1>File &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot; not found</h1>"),
              std::string::npos)
        << escaped;
    EXPECT_EQ(escaped.find("<script>"), std::string::npos);

    http_request b(1, false);
    b.send_basic_challenge(str("PBX"));
    // The length 22 is the 20 characters of the text plus its line end.
    EXPECT_EQ(b.detached_output.to_string(), "HTTP/1.1 401 Unauthorized\r\nWww-Authenticate: Basic REALM=\"PBX\"\r\n"
                                             "Content-Type: text/plain\r\nContent-Length: 22\r\n\r\n"
                                             "Unauthorized request\r\n");

    std::string redirect_page = "<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get "
                                "redirected automatically, please click <a href=\"/login.htm\">here</a>\r\n"
                                "</body></html>\r\n";
    for (const char* session : {"", "abcdefghij0123456789"}) {
        http_request d(1, false);
        // Starts above zero so that the reset done by send_redirect can be seen.
        d.skip_depth = 3;
        rtimestamp before = rtimestamp::now();
        d.send_redirect(str("/login.htm"), str(session));
        // The values are nanoseconds: send_redirect returns after one second at the earliest, so
        // the two rounds take at least two. This clock keeps running while the wall clock is
        // fixed.
        EXPECT_GE(rtimestamp::now().value - before.value, 1000000000LL);
        EXPECT_EQ(d.skip_depth, 0u);
        std::string cookie = *session ? std::string("Set-Cookie: session=") + session + "\r\n" : "";
        EXPECT_EQ(d.detached_output.to_string(),
                  "HTTP/1.1 302 Moved Temporarily\r\nLocation: /login.htm\r\nContent-Type: text/html\r\n"
                  "Cache-Control: no-cache\r\nCache-Control: no-store\r\n" + cookie + "Content-Length: " +
                      std::to_string(redirect_page.size()) + "\r\n\r\n" + redirect_page);
    }
}

TEST_F(http_writers, only_successful_answers_clear_failed_attempts) {
    const str peer((byte)192, (byte)0, (byte)2, (byte)7);
    const struct {
        const char* writer;
        void (*write)(http_request&);
        bool success;
    } cases[] = {
        {"send_content", [](http_request& q) { q.send_content(str("x"), str(), str(), false); }, true},
        {"send_status 204", [](http_request& q) { q.send_status(204, str("No Content"), str("t"), str()); }, true},
        {"send_status 299", [](http_request& q) { q.send_status(299, str("X"), str("t"), str()); }, true},
        {"send_status 404", [](http_request& q) { q.send_status(404, str("Not Found"), str("t"), str()); }, false},
        {"send_status 302", [](http_request& q) { q.send_status(302, str("Found"), str("t"), str()); }, false},
        {"send_uncached", [](http_request& q) { q.send_uncached(str("t")); }, false},
        {"send_error_page", [](http_request& q) { q.send_error_page(str("404 Not Found"), str("x")); }, false},
        {"send_basic_challenge", [](http_request& q) { q.send_basic_challenge(str("r")); }, false},
    };
    for (auto& c : cases) {
        clear_bw_lists();
        // One failure is planted first, so a writer that reports a success brings the count from 1
        // to 0 and the others leave it at 1.
        report_authentication_result(rtimestamp::now(), peer, false, str("http"));
        ASSERT_EQ(authentication_failures_size(), 1);
        http_request q(1, false);
        q.peer.address = peer;
        c.write(q);
        // The status alone does not decide: send_uncached answers 200 and the failure stays.
        // Within send_status, 204 and 299 clear it while 302 and 404 do not.
        EXPECT_EQ(authentication_failures_size(), c.success ? 0 : 1) << c.writer;
    }
    clear_bw_lists();
}

}  // namespace
