// The dispatcher's file branches: the provisioning directory, recorded
// images, bar graphs, stored files in subdirectories, "post.htm",
// telephones' uploads and downloads, and the downloads of a session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/table.h"
#include "core/file.h"
#include "dispatch_fixture.h"
#include "provisioning/pnp_files.h"
#include "security/x509.h"
#include "web/bar_graph.h"

using dispatch_test::answer;
using dispatch_test::pauses;
using web_test::s;

namespace {

void put(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

uint32_t le32(const std::string& b, size_t at) {
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// Width, height and the colour of a pixel of a 4-bit BMP (row 0 at the bottom).
struct bmp {
    std::string b;
    int width() const { return (int)le32(b, 18); }
    int height() const { return (int)le32(b, 22); }
    int pixel(int x, int y) const {
        int stride = (width() * 4 + 31) / 32 * 4;
        uint8_t v = (uint8_t)b[le32(b, 10) + y * stride + x / 2];
        return x % 2 ? v & 15 : v >> 4;
    }
    // The height of the bar drawn in column x.
    int bar(int x) const {
        int h = 0;
        while (h < height() && pixel(x, h) != 0) h++;
        return h;
    }
};

class files : public dispatch_test::dispatcher {
protected:
    void SetUp() override {
        dispatcher::SetUp();
        set_setting_raw(s_tftp_write, str("false"));
        pnp_ua.clear();
    }
    void TearDown() override {
        pnp_ua.clear();
        dispatcher::TearDown();
    }
    static std::string put_request(const std::string& path, const std::string& body, const std::string& extra = "") {
        return "PUT " + path + " HTTP/1.1\r\nHost: pbx.example\r\n" + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

TEST_F(files, provisioning_directory_files_up_to_239999_bytes_are_read_whole) {
    put("tftp/small.xml", "<cfg/>");
    put("tftp/edge.bin", std::string(239999, 'e'));
    put("tftp/large.bin", std::string(240000, 'l'));
    put("tftp/empty.cfg", "");
    answer a = ask(get("/tftp/small.xml"));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.body, "<cfg/>");
    EXPECT_EQ(a.field("Connection"), "Keep-Alive");
    EXPECT_EQ(a.field("Cache-Control"), "no-cache");
    a = ask(get("/tftp/edge.bin"));
    EXPECT_EQ(a.body.size(), 239999u);
    EXPECT_EQ(a.field("Content-Type"), "application/octet-stream");
    // The larger file is left to the phone branch, which streams it.
    a = ask(get("/tftp/large.bin"));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Length"), "240000");
    EXPECT_TRUE(a.body.empty());
    // An empty file is streamed by the phone branch; a missing one and a
    // path holding ".." reach the provisioning generator.
    a = ask(get("/tftp/empty.cfg"));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Length"), "0");
    for (const char* path : {"/tftp/missing.cfg", "/tftp/../pbx.xml"})
        EXPECT_EQ(ask(get(path)).status, "HTTP/1.1 404 Not Found") << path;
}

TEST_F(files, recorded_images_only_and_never_outside_recordings) {
    put("recordings/logo.gif", "GIF89a");
    put("recordings/msg1.wav", "RIFFvoice");
    put("./x.gif", "outside");
    answer a = ask(get("/images/logo.gif"));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.body, "GIF89a");
    EXPECT_EQ(a.field("Content-Type"), "image/gif");
    // Voicemail is not an image; ".." is not safe: both go on to the login.
    for (const char* path : {"/images/msg1.wav", "/images/../x.gif", "/images/missing.gif"}) {
        a = ask(get(path));
        EXPECT_EQ(a.status.substr(0, 12), "HTTP/1.1 302") << path;
        EXPECT_EQ(a.body.find("RIFF"), std::string::npos) << path;
    }
}

TEST_F(files, bar_graphs_draw_one_bar_per_letter) {
    answer a = ask(get("/performance/abcez.bmp"));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Type"), "image/bmp");
    bmp g{a.body};
    ASSERT_EQ(g.width(), 5);
    ASSERT_EQ(g.height(), 25);
    const int heights[] = {0, 1, 2, 4, 25};
    for (int x = 0; x < 5; x++) {
        EXPECT_EQ(g.bar(x), heights[x]) << x;
        // The first bar in colour 2, every other one in colour 3.
        if (heights[x] > 0) EXPECT_EQ(g.pixel(x, 0), x == 0 ? 2 : 3) << x;
    }
    // The path is taken as it came (no URL decoding); capitals, digits,
    // bytes past "z" and bytes from 0x80 draw nothing; the word is cut at 64
    // letters.
    bmp odd{ask(get("/performance/%ffZ9b.bmp")).body};
    ASSERT_EQ(odd.width(), 6);
    const int odd_heights[] = {0, 5, 5, 0, 0, 1};
    for (int x = 0; x < 6; x++) EXPECT_EQ(odd.bar(x), odd_heights[x]) << x;
    bmp raw{bar_graph_bmp(s("{\xff\x80~c")).to_string()};
    ASSERT_EQ(raw.width(), 5);
    EXPECT_EQ(raw.height(), 2);
    const int raw_heights[] = {0, 0, 0, 0, 2};
    for (int x = 0; x < 5; x++) EXPECT_EQ(raw.bar(x), raw_heights[x]) << x;
    bmp longest{bar_graph_bmp(s(std::string(5000, 'z'))).to_string()};
    EXPECT_EQ(longest.width(), bar_graph_max_letters);
    EXPECT_EQ(longest.height(), 25);
    bmp empty{bar_graph_bmp(str()).to_string()};
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.height(), 1);
}

TEST_F(files, stored_subdirectory_files_without_a_query_are_served_as_stored) {
    put("html/js/tool.css", "a { color: red }");
    answer a = ask(get("/js/tool.css"));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.body, "a { color: red }");
    EXPECT_EQ(a.field("Content-Type"), "text/css");
    EXPECT_FALSE(a.field("Last-Modified").empty());
    EXPECT_EQ(a.field("Cache-Control"), "public");
    // A page in a subdirectory is not expanded here either.
    put("html/sub/page.htm", "<p>{ssi var x}</p>");
    EXPECT_EQ(ask(get("/sub/page.htm")).body, "<p>{ssi var x}</p>");
    // With a query the session handling comes first.
    EXPECT_EQ(ask(get("/js/tool.css?v=2")).status.substr(0, 12), "HTTP/1.1 302");
}

TEST_F(files, post_htm_runs_one_form_as_administrator_and_leaves_no_session) {
    int before = http_session_count();
    test_support::marked_log log(true);
    answer a = ask(get("/post.htm?user=root&pass=topsecret&file=reg_users.htm&domain=pbx.example&account=41&restart=1"));
    EXPECT_TRUE(closed);
    // The administrator's action ran once (an unbuilt host is never rebooted).
    EXPECT_EQ(log.count("Host control: reboot refused, not an appliance build"), 1);
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(http_session_count(), before);
    EXPECT_TRUE(pauses.empty());

    const char* wrong[] = {"/post.htm?user=root&pass=wrong&file=reg_users.htm", "/post.htm?user=root&pass=topsecret",
                           "/post.htm?user=other&pass=topsecret&file=x", "/post.htm?user=root&pass=&file=x"};
    for (const char* q : wrong) {
        pauses.clear();
        a = ask(get(q));
        EXPECT_EQ(a.status, "HTTP/1.1 404 Not Found") << q;
        // The error page writes its message as HTML text.
        EXPECT_NE(a.body.find("Please use parameters &quot;user&quot;, &quot;pass&quot; and &quot;file&quot; to provide "
                              "credentals and to specify which file to fetch"),
                  std::string::npos);
        EXPECT_EQ(pauses, std::vector<int>{5}) << q;
        EXPECT_TRUE(closed);
    }
    // No administrator password set: nobody gets in, not even with an empty one.
    set_setting_raw(s_pw_pass, str());
    EXPECT_EQ(ask(get("/post.htm?user=root&pass=&file=x")).status, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(log.count("Host control: reboot refused, not an appliance build"), 1);
}

TEST_F(files, phone_uploads_are_written_only_when_allowed) {
    test_support::marked_log log(true);
    answer a = ask(put_request("/tftp/phone.cfg", "key=1"));
    EXPECT_EQ(a.status, "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(std::filesystem::exists("tftp/phone.cfg"));
    EXPECT_EQ(log.count("PnP: Receive phone.cfg:"), 1);

    set_setting_raw(s_tftp_write, str("true"));
    a = ask(put_request("/tftp/phone.cfg", "key=1"));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Connection"), "");
    EXPECT_EQ(read_file(str("tftp/phone.cfg")).to_string(), "key=1");
    // Unsafe names are refused even so.
    EXPECT_EQ(ask(put_request("/tftp/../pbx.xml", "x")).status, "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(std::filesystem::exists("pbx.xml"));

    // A provisioning User-Agent reaches the same branch without "tftp/";
    // the name loses its slashes around it.
    pnp_ua.push_back(str("^snom"));
    a = ask(put_request("/snom-000413.htm/", "snom", "User-Agent: snom300/8.7\r\n"));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(read_file(str("tftp/snom-000413.htm")).to_string(), "snom");
    a = ask(get("/snom-000413.htm", "", "User-Agent: snom300/8.7\r\n"));
    EXPECT_EQ(a.field("Content-Type"), "application/octet-stream");
    EXPECT_EQ(a.field("Content-Length"), "4");
    // Other agents get pages.
    EXPECT_EQ(ask(get("/snom-000413.htm", "", "User-Agent: Mozilla/5.0\r\n")).status.substr(0, 12), "HTTP/1.1 302");

    // The log shows at most 512 bytes of a body.
    ask(put_request("/tftp/big.cfg", std::string(4000, 'b')));
    bool found = false;
    {
        mutex_holder h(log_mutex);
        for (const log_record& r : log_entries)
            if (r.text == "PnP: Receive big.cfg:") {
                found = true;
                EXPECT_EQ(r.context.length(), 512);
            }
    }
    EXPECT_TRUE(found);
    // A write that fails is a 500.
    put("tftp/dir/keep", "x");
    EXPECT_EQ(ask(put_request("/tftp/dir", "y")).status, "HTTP/1.1 500 Internal Server Error");
}

class downloads : public files {
protected:
    // A voicemail of the account; its row id.
    int message(int account, const std::string& file, const char* is_new) {
        put(file, "RIFF" + file);
        int row = messages.create_row(false);
        messages.set(row, str("user"), str::format("%d", account), false, false);
        messages.set(row, str("filename"), s(file), false, false);
        messages.set(row, str("new"), str(is_new), false, false);
        messages.set(row, str("callid"), str::format("call-%d", row), false, false);
        return row;
    }
};

TEST_F(downloads, messages_only_to_their_owner_and_marked_heard) {
    str id = user_session();
    int own = message(alice, "recordings/m1.wav", "true");
    int other = message(bob, "recordings/m2.wav", "true");
    answer a = ask(get("/message.wav?msg=" + std::to_string(own), id.to_string()));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Type"), "audio/wav");
    EXPECT_EQ(a.body, "RIFFrecordings/m1.wav");
    EXPECT_EQ(messages.get(own, str("new")).to_string(), "false");
    // Another account's message, a missing or negative one fall through to the page path.
    for (std::string q : {"msg=" + std::to_string(other), std::string("msg=-1"), std::string("msg=0"), std::string("x=1")}) {
        a = ask(get("/message.wav?" + q, id.to_string()));
        EXPECT_EQ(a.body.find("RIFF"), std::string::npos) << q;
        EXPECT_FALSE(a.none) << q;
    }
    EXPECT_EQ(messages.get(other, str("new")).to_string(), "true");
}

TEST_F(downloads, greetings_only_by_their_listed_names) {
    str id = user_session();
    put("recordings/x.wav", "RIFFsecret");
    for (const char* f : {"personal1/../../x", "../x", "personal", "wfx", ""}) {
        answer a = ask(get(std::string("/playback.wav?file=") + f, id.to_string()));
        EXPECT_EQ(a.body.find("RIFF"), std::string::npos) << f;
    }
}

TEST_F(downloads, administrator_downloads_and_their_refusals) {
    str admin = admin_session(), user = user_session();
    answer a = ask(get("/pbx.tar", admin.to_string()));
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Type"), "application/x-tar");
    // Each entry's time (and so its header's checksum) is the moment of
    // the download, which may be a second apart for the two.
    auto timeless = [](std::string tar) {
        for (size_t at = 0; at + 512 <= tar.size() && tar[at] != 0;) {
            size_t size = std::strtoul(tar.substr(at + 124, 12).c_str(), nullptr, 8);
            tar.replace(at + 136, 20, 20, ' ');
            at += 512 + (size + 511) / 512 * 512;
        }
        return tar;
    };
    std::string by_id = ask(get("/domain.tar?domain=" + std::to_string(home), admin.to_string())).body;
    std::string by_name = ask(get("/domain.tar?domain=pbx.example", admin.to_string())).body;
    EXPECT_FALSE(by_id.empty());
    EXPECT_EQ(timeless(by_id), timeless(by_name));
    EXPECT_EQ(ask(get("/domain.tar?domain=nowhere.example", admin.to_string())).field("Content-Type"), "text/html");
    for (const char* g : {"/performance.bmp", "/calls.bmp", "/registrations.bmp", "/mos.bmp"}) {
        a = ask(get(g, admin.to_string()));
        EXPECT_EQ(a.field("Content-Type"), "image/bmp") << g;
        EXPECT_EQ(a.body.substr(0, 2), "BM") << g;
        EXPECT_NE(ask(get(g, user.to_string())).field("Content-Type"), "image/bmp") << g;
    }
    EXPECT_NE(ask(get("/pbx.tar", user.to_string())).field("Content-Type"), "application/x-tar");

    int row = certificates.create_row(false);
    certificates.set(row, str("public"), certificate::builtin_certificate_pem(), false, false);
    a = ask(get("/certificate.cert?id=" + std::to_string(row), admin.to_string()));
    EXPECT_EQ(a.field("Content-Type"), "application/x-x509-ca-cert");
    ASSERT_FALSE(a.body.empty());
    EXPECT_EQ((uint8_t)a.body[0], 0x30);   // a DER SEQUENCE
    EXPECT_NE(ask(get("/certificate.cert?id=" + std::to_string(row + 1), admin.to_string())).field("Content-Type"),
              "application/x-x509-ca-cert");
}

}  // namespace
