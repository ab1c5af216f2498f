// Tests of the CSTA frame, the application sessions and the access rule.
#include "cti/csta_sessions.h"

#include <gtest/gtest.h>

#include "csta_fixture.h"
#include "config/settings_catalogue.h"
#include "sipserver/access_list.h"

namespace {

// Checks CSTA messages from the raw frame up to the sessions they belong to. The session tests
// feed framed XML to an http_request that has no socket and read the reply from its detached
// output. A login adds an entry to a session table that outlives the request, and the entry
// records the key of the connection it came in on. Protected requests are then answered only on
// that connection, so tests that need a session log in first. Sessions, monitors and address lists
// are shared state, which is why several tests remove their own entries.
TEST(csta_frame, length_header_and_limit) {
    std::string f = csta_frame("abcd", std::string(100, 'x'));
    ASSERT_EQ(f.size(), 108u);
    // The length counts the 8-byte header too: 100 + 8 = 108 = 0x6c, stored high byte first after
    // two zero bytes. The explicit size 4 is needed because a plain literal would end at its first
    // zero byte.
    EXPECT_EQ(f.substr(0, 4), std::string("\0\0\0\x6c", 4));
    EXPECT_EQ(f.substr(4, 4), "abcd");
    // The largest frame the length field describes, and one byte more.
    EXPECT_EQ(csta_frame("abcd", std::string(65527, 'x')).size(), 65535u);
    // 65528 + 8 = 65536 does not fit in 16 bits, so the caller gets an empty string instead of a
    // frame with a wrapped length.
    EXPECT_TRUE(csta_frame("abcd", std::string(65528, 'x')).empty());
}

TEST(csta_frame, children_lose_their_prefix_and_keep_order) {
    // Loose text and the comment between elements are skipped, which leaves three children. Only
    // direct children count: x stays inside the raw content of two and is not listed itself.
    std::vector<csta_child> c = csta_children(str("<a:one>1&amp;2</a:one> text <!-- c --><two><x/></two><three/>"));
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].name.to_string(), "one");
    EXPECT_EQ(c[0].value.to_string(), "1&2");
    EXPECT_EQ(c[1].raw.to_string(), "<x/>");
    EXPECT_EQ(c[2].name.to_string(), "three");
}

class csta_sessions : public cti_test {};

TEST_F(csta_sessions, prefixed_lower_case_start_makes_a_session_of_this_connection) {
    http_request r(0, false);
    std::vector<std::string> invokes;
    // The 25 characters cut off are the length of "<StartApplicationSession>". The replacement tag
    // has a prefix and lower-case letters, so the request is recognised only if both are ignored.
    r.on_input(str::from(csta_frame("0815", "<?xml version=\"1.0\"?><x:startapplicationsession xmlns:x=\"u\">" +
                                                login_xml("40", "pw", "example.org").substr(25))));
    std::vector<std::string> f = csta_frames(r.detached_output.to_string(), &invokes);
    ASSERT_EQ(f.size(), 1u);
    // The reply carries the invoke id of the request, which lets a client match the two.
    EXPECT_EQ(invokes[0], "0815");
    std::string id = between(f[0], "<sessionID>", "</sessionID>");
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(f[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StartApplicationSessionPosResponse "
                    "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><sessionID>" +
                        id +
                        "</sessionID><actualProtocolVersion>http://www.ecma-international.org/standards/ecma-323/"
                        "csta/ed4</actualProtocolVersion><actualSessionDuration>180</actualSessionDuration>"
                        "</StartApplicationSessionPosResponse>");
    EXPECT_EQ(r.csta_session.to_string(), id);
    http_session* s = find_http_session(str::from(id));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rights, 2);
    EXPECT_EQ(s->get_variable(str("domain")).to_int(), d);
    EXPECT_EQ(s->get_variable(str("login_name")).to_string(), "40");
    // The stored connection key ties the session to this connection. A request from a connection
    // with another key is refused even if it names the same session id.
    EXPECT_EQ(s->get_variable(str("tcp_socket")).to_string(), std::to_string(r.key()));
}

TEST_F(csta_sessions, durations) {
    struct {
        const char* requested;
        const char* nat_tcp;
        // The setting is both the default and the ceiling. A positive request below it is granted
        // as is (60 gives 60) and a larger one is cut down (3600 gives 180, or 100 gives 90 when
        // the setting is 90). Zero, negative, non-numeric and overflowing values count as no
        // request and get the full setting.
        const char* granted;
    } cases[] = {{"", "180", "180"},  {"60", "180", "60"},   {"3600", "180", "180"}, {"0", "180", "180"},
                 {"-5", "180", "180"}, {"abc", "180", "180"}, {"99999999999", "180", "180"}, {"100", "90", "90"}};
    for (const auto& c : cases) {
        set_setting(s_nat_tcp, str(c.nat_tcp), false);
        http_request r(0, false);
        std::string a = ask1(r, login_xml("40", "pw", "example.org", c.requested));
        EXPECT_EQ(between(a, "<actualSessionDuration>", "</actualSessionDuration>"), c.granted) << c.requested;
        // Reset computes the same way.
        std::string id = r.csta_session.to_string();
        std::string reset = ask1(r, "<ResetApplicationSessionTimer><sessionID>" + id +
                                        "</sessionID><requestedSessionDuration>" + c.requested +
                                        "</requestedSessionDuration></ResetApplicationSessionTimer>");
        EXPECT_EQ(between(reset, "<actualSessionDuration>", "</actualSessionDuration>"), c.granted) << c.requested;
        // Removes the session so that the next case does not inherit it.
        remove_http_session(str::from(id));
    }
}

TEST_F(csta_sessions, failed_logins_make_no_session_and_count_against_the_address) {
    captured_log log(LOG_APP);
    int a42 = add_account(d, "42");
    set_extension(a42, "web_pass", "pw");
    // Account 42 has the right password in the table below, so only the disabled flag can make its
    // login fail.
    users.set(a42, str("disabled"), str("true"), false, false);
    struct {
        const char* user;
        const char* password;
        // Each row fails for its own reason. Account 41 shows that an empty password does not
        // match a password that was never set, and "PW" shows that the comparison is
        // case-sensitive.
        const char* domain;
    } cases[] = {{"41", "", "example.org"},  // no web password, none given
                 {"40", "px", "example.org"}, {"40", "PW", "example.org"}, {"40", "pw", "nowhere.org"},
                 {"50", "pw", "example.org"}, {"", "pw", "example.org"},   {"42", "pw", "example.org"}};
    for (const auto& c : cases) {
        http_request r(0, false);
        std::string a = ask1(r, login_xml(c.user, c.password, c.domain));
        EXPECT_NE(a.find("<operation>serverResourcesBusy</operation>"), std::string::npos) << c.user << c.password;
        EXPECT_TRUE(r.csta_session.empty());
    }
    EXPECT_EQ(log.count("CSTA: StartApplicaitonSession Request failed for 40@example.org, App id=t, invoke id=0042, "
                        "timeout="),
              2);
    int failed = 0;
    for (const std::string& l : test_support::logged_lines(std::string()))
        if (l.find("CSTA: StartApplicaitonSession Request failed for") == 0) failed++;
    // One line is expected for each of the seven rows above.
    EXPECT_GE(failed, 7);

    // A hundred wrong logins from one address are each accounted.
    str address("\xc0\x00\x02\x07", 4);
    int before = authentication_failures_size();
    for (int i = 0; i < 100; i++) {
        int status = 200;
        str reason, answer, session;
        // Calls the handler directly so that the test can choose the client address. The literal
        // is split because "\0" followed by the digits 0001 would be read as a longer octal escape
        // and change the header bytes.
        csta_start_application_session(str::from(std::string("\0\0\0\0" "0001", 8)),
                                       str::from(login_xml("40", "bad", "example.org").substr(25)), status, reason,
                                       answer, session, 1, address);
        EXPECT_EQ(status, 500);
        EXPECT_TRUE(session.empty());
    }
    EXPECT_GT(authentication_failures_size(), before);
    // The failures do more than get counted: after this many, the address itself is refused.
    EXPECT_FALSE(is_address_allowed(address));
    // The lists outlive this test, so the blocked address has to be taken out again for the tests
    // that follow.
    clear_bw_lists();
}

TEST_F(csta_sessions, stop_and_reset) {
    captured_log log(LOG_APP);
    http_request r(0, false);
    std::string id = log_in(r);
    ASSERT_EQ(id.size(), 20u);
    monitor(r, "40@example.org");
    ASSERT_EQ(csta_monitor_devices.size(), 1u);

    std::string positive = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StopApplicationSessionPosResponse "
                           "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\" "
                           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" />";
    // Stopping an unknown session is answered like a successful stop, so a client may repeat the
    // request without getting an error.
    EXPECT_EQ(ask1(r, "<StopApplicationSession><sessionID>nosuchid</sessionID></StopApplicationSession>"), positive);
    // Session ids are credentials: the log shows only their start.
    EXPECT_EQ(log.count("CSTA: Invalid session id=nosu..."), 1);
    // The session's monitors go with it.
    EXPECT_EQ(ask1(r, "<StopApplicationSession><sessionID>" + id + "</sessionID><sessionEndReason>x"
                      "</sessionEndReason></StopApplicationSession>"),
              positive);
    EXPECT_FALSE(find_http_session(str::from(id)));
    EXPECT_TRUE(csta_monitor_devices.empty() && csta_monitor_sessions.empty());

    // Reset differs from stop here: an id that is already gone is an error, because there is no
    // timer left to extend.
    EXPECT_NE(ask1(r, "<ResetApplicationSessionTimer><sessionID>" + id + "</sessionID></ResetApplicationSessionTimer>")
                  .find("<operation>invalidSessionID</operation>"),
              std::string::npos);
    // A web login's id is accepted and put on the CSTA expiry.
    http_session web(0);
    create_http_session(web, str("webloginwebloginwebl"));
    std::string a = ask1(r, "<ResetApplicationSessionTimer><sessionID>webloginwebloginwebl</sessionID>"
                            "<requestedSessionDuration>60</requestedSessionDuration></ResetApplicationSessionTimer>");
    EXPECT_EQ(between(a, "<actualSessionDuration>", "</actualSessionDuration>"), "60");
    EXPECT_TRUE(find_http_session(str("webloginwebloginwebl")));
    remove_http_session(str("webloginwebloginwebl"));
}

TEST_F(csta_sessions, a_connection_without_its_own_session_gets_only_the_open_requests) {
    captured_log log(LOG_APP);
    http_request stranger(0, false), owner(0, false);
    std::string id = log_in(owner);
    // Another connection naming that session is no owner.
    stranger.csta_session = str::from(id);
    // These requests read or change telephony state and need the connection's own session. Copying
    // the id into csta_session is not enough, since the session still holds the owner's key.
    for (const char* request : {"<MonitorStart><monitorObject><deviceObject>40@example.org</deviceObject>"
                                "</monitorObject></MonitorStart>",
                                "<MonitorStop><monitorCrossRefID>1</monitorCrossRefID></MonitorStop>",
                                "<GetLogicalDeviceInformation><device>40@example.org</device>"
                                "</GetLogicalDeviceInformation>",
                                "<SnapshotDevice/>", "<GetSwitchingFunctionDevices/>", "<MakeCall/>"}) {
        std::vector<std::string> f = ask(stranger, request);
        // Exactly one frame means that the refusal is the whole reply and no event follows it.
        ASSERT_EQ(f.size(), 1u) << request;
        EXPECT_NE(f[0].find("<operation>privilegeViolationOnSpecifiedDevice</operation>"), std::string::npos)
            << request;
    }
    EXPECT_EQ(log.count("CSTA: Permission denied for MonitorStart"), 1);
    EXPECT_TRUE(csta_monitor_devices.empty());
    EXPECT_NE(ask1(stranger, "<GetSwitchingFunctionCaps/>").find("GetSwitchingFunctionCapsResponse"), std::string::npos);
    EXPECT_NE(ask1(stranger, "<GetCSTAFeatures/>").find("GetCSTAFeaturesResponse"), std::string::npos);
    // Services not offered answer the same with or without a session.
    EXPECT_NE(ask1(stranger, "<DirectedPickupCall/>").find("serviceNotSupported"), std::string::npos);
    EXPECT_NE(ask1(stranger, "<FlyToMoon/>").find("serviceNotSupported"), std::string::npos);
    // The owner is answered.
    EXPECT_NE(ask1(owner, "<SnapshotDevice/>").find("SnapshotDeviceResponse"), std::string::npos);
    // A session that expired no longer opens the door.
    remove_http_session(str::from(id));
    // The owner's csta_session still holds the id, so the refusal shows that the session is looked
    // up again for each request.
    EXPECT_NE(ask1(owner, "<SnapshotDevice/>").find("privilegeViolation"), std::string::npos);
}

TEST_F(csta_sessions, a_client_that_never_reads_holds_at_most_a_mebibyte) {
    captured_log log(LOG_WEB);
    http_request r(0, false);
    str chunk = str::from(csta_frame("9999", std::string(60000, 'x')));
    int taken = 0;
    for (int i = 0; i < 40; i++) taken += post_to_connection(r.key(), chunk) ? 1 : 0;
    // A frame is taken whole or not at all, hence the integer division. With a limit of 1048576
    // bytes and frames of 60008 bytes, 17 fit (1020136 bytes) and the 18th would exceed it. Forty
    // attempts are well past that point.
    EXPECT_EQ(taken, (int)(max_pending_output / chunk.length()));
    // Repeats of the line are folded by the log.
    EXPECT_GE(log.count("Connection " + std::to_string(r.key()) + " holds too much unsent output, message dropped"), 1);
    // Once sent, there is room again.
    r.send_posted();
    EXPECT_TRUE(post_to_connection(r.key(), chunk));
}

TEST_F(csta_sessions, messages_for_gone_sessions_or_connections_are_dropped) {
    captured_log log(LOG_APP);
    csta_send_to_session(str("nosuchsession"), str::from(csta_frame("9999", "<E/>")));
    // The log line shows the XML without the 8 header bytes.
    EXPECT_EQ(log.count("CSTA: Invalid or no session to send event <E/>"), 1);
    std::string id;
    uint64_t key;
    {
        http_request r(0, false);
        id = log_in(r);
        key = r.key();
    }
    http_request next(0, false);
    // If a new connection could take over the old key, it would receive the messages of the
    // session left behind.
    EXPECT_NE(next.key(), key);
    // The session outlives its connection; its messages reach nobody else.
    csta_send_to_session(str::from(id), str::from(csta_frame("9999", "<E/>")));
    next.send_posted();
    EXPECT_TRUE(next.detached_output.empty());
}

}  // namespace
