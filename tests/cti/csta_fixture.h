// Shared set-up of the CSTA tests: the configuration tables of
// tests/config, a domain "example.org" with extensions 40 (web password
// "pw") and 41, a second domain, and a socketless CSTA connection to talk
// through.
#pragma once

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "core/time.h"
#include "cti/csta_messages.h"
#include "cti/csta_monitors.h"
#include "cti/csta_sessions.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

// The invoke id takes bytes 4 to 7 of the frame, where csta_frames reads it back, so tests pass
// four characters such as "0042".
inline std::string csta_frame(const std::string& invoke, const std::string& xml) {
    return csta_frame_message(str::from(invoke), str::from(xml)).to_string();
}

// The XML of every complete frame in the bytes, in order.
inline std::vector<std::string> csta_frames(const std::string& all, std::vector<std::string>* invokes = nullptr) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 8 <= all.size()) {
        // Bytes 2 and 3 hold the length, high byte first, and it counts the 8-byte header: 0x01
        // 0x2C is 300, which leaves 292 bytes of XML. Without the casts a signed char of 0x80 or
        // more would turn negative.
        size_t length = ((unsigned char)all[at + 2] << 8) | (unsigned char)all[at + 3];
        // A length below 8 would make length - 8 wrap around, and a zero would keep the loop in
        // place. An incomplete last frame is silently left out.
        if (length < 8 || at + length > all.size()) break;
        if (invokes) invokes->push_back(all.substr(at + 4, 4));
        out.push_back(all.substr(at + 8, length - 8));
        at += length;
    }
    return out;
}

// Takes the first opening mark and the first closing mark after it. An empty result means either a
// missing mark or nothing between the two.
inline std::string between(const std::string& text, const std::string& open, const std::string& close) {
    size_t a = text.find(open);
    if (a == std::string::npos) return std::string();
    a += open.size();
    size_t b = text.find(close, a);
    return b == std::string::npos ? std::string() : text.substr(a, b - a);
}

// The values go in as they are, so they must already be valid XML text. An empty duration leaves
// its element out.
inline std::string login_xml(const std::string& user, const std::string& password, const std::string& domain,
                             const std::string& duration = "") {
    std::string x = "<StartApplicationSession><applicationInfo><applicationID>t</applicationID>"
                    "<applicationSpecificInfo><SessionLoginInfo><userName>" +
                    user + "</userName><password>" + password + "</password><domain>" + domain +
                    "</domain></SessionLoginInfo></applicationSpecificInfo></applicationInfo>";
    if (!duration.empty()) x += "<requestedSessionDuration>" + duration + "</requestedSessionDuration>";
    return x + "</StartApplicationSession>";
}

class cti_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("example.org");
        d2 = add_domain("other.org");
        a40 = add_account(d, "40");
        a41 = add_account(d, "41");
        // Same number and password as a40, so the domain alone tells the two accounts apart.
        b40 = add_account(d2, "40");
        set_extension(a40, "web_pass", "pw");
        set_extension(b40, "web_pass", "pw");
    }
    void TearDown() override {
        // The pairs are copied so that removing a session cannot disturb the loop. This comes
        // before the monitors are cleared because the session ids are read from their table.
        for (const auto& m : std::vector<std::pair<int32_t, str>>(csta_monitor_sessions.begin(),
                                                                  csta_monitor_sessions.end()))
            remove_http_session(m.second);
        csta_clear_monitors();
    }

    // Sends one request and returns the XML of the frames it produced.
    std::vector<std::string> ask(http_request& r, const std::string& xml, const std::string& invoke = "0042") {
        // detached_output keeps growing, so its old length marks where this answer starts.
        size_t before = r.detached_output.length();
        r.on_input(str::from(csta_frame(invoke, xml)));
        return csta_frames(r.detached_output.to_string().substr(before));
    }
    std::string ask1(http_request& r, const std::string& xml) {
        // Later frames are dropped here; a request answered with two frames needs ask().
        std::vector<std::string> f = ask(r, xml);
        return f.empty() ? std::string() : f[0];
    }
    // Logs the connection in as 40@example.org; the session id.
    std::string log_in(http_request& r, const std::string& domain = "example.org") {
        return between(ask1(r, login_xml("40", "pw", domain)), "<sessionID>", "</sessionID>");
    }
    std::string monitor(http_request& r, const std::string& device) {
        return between(ask1(r, "<MonitorStart><monitorObject><deviceObject>" + device +
                                   "</deviceObject></monitorObject></MonitorStart>"),
                       "<monitorCrossRefID>", "</monitorCrossRefID>");
    }
    // What other threads posted to the connection, as frames.
    std::vector<std::string> events(http_request& r) {
        size_t before = r.detached_output.length();
        // Moves the posted messages into the output, so a second call returns just what was posted
        // since.
        r.send_posted();
        return csta_frames(r.detached_output.to_string().substr(before));
    }

    int d = 0, d2 = 0, a40 = 0, a41 = 0, b40 = 0;
};
