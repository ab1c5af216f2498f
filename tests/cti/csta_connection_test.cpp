// CSTA over a web connection without a socket: the frames cut by their
// length field or read as bare elements, and the request table by element
// name (prefix and case ignored) with the access rule, as CTI answers what
// the connection hands it through the frame's wiring.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "../common/test_support.h"
#include "cti/csta_messages.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

str bytes(const std::string& s) { return str(s.data(), (int)s.size()); }

std::string out(http_request& r) { return r.detached_output.to_string(); }

std::string frame(const std::string& invoke, const std::string& xml) {
    return csta_frame_message(bytes(invoke), bytes(xml)).to_string();
}

// A live application session of the connection, as a login makes it: only
// the session, caps and features requests are answered without one.
struct session_guard {
    str id;
    ~session_guard() { remove_http_session(id); }
};
[[nodiscard]] session_guard give_session(http_request& r) {
    str id = str::from("t" + std::to_string(r.key()) + "xxxxxxxxxxxxxxxxxxx").left(20);
    http_session s(2);
    s.set_variable(str("id"), id);
    s.set_variable(str("domain"), str("0"));
    s.set_variable(str("tcp_socket"), str::from(std::to_string(r.key())));
    create_http_session(s, id);
    r.csta_session = id;
    return session_guard{id};
}

TEST(csta_connection, frames_are_cut_by_their_length_field) {
    http_request r(0, false);
    std::string one = frame("0007", "<?xml version=\"1.0\"?><MakeCall><callingDevice>1</callingDevice></MakeCall>");
    std::string two = frame("0008", "<csta:HoldCall xmlns:csta=\"x\"><a/></csta:HoldCall>");
    // Split inside the header and inside the XML.
    r.on_input(bytes(one.substr(0, 3)));
    EXPECT_EQ(r.protocol, 0);
    r.on_input(bytes(one.substr(3, 20)));
    EXPECT_EQ(r.protocol, 2);
    session_guard r_session = give_session(r);
    r.on_input(bytes(one.substr(23) + two));
    // Each answer repeats its request's invoke id; neither names a device.
    std::string o = out(r);
    EXPECT_EQ(o.substr(4, 4), "0007");
    size_t second = o.find("0008<?xml");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(o.find("invalidDeviceID"), std::string::npos);
    EXPECT_NE(o.find("invalidDeviceID", second), std::string::npos);
    EXPECT_TRUE(r.input.empty());
}

TEST(csta_connection, the_request_table_in_order_with_prefix_and_case_ignored) {
    std::ifstream f(std::string(TOLVARD_FIXTURES) + "/web/csta_requests.txt");
    std::string name, handler;
    int n = 0;
    http_request r(0, false);
    session_guard r_session = give_session(r);
    // Every handler answers "x" for itself: the call-control and feature
    // handlers find no device in it.
    const std::map<std::string, std::string> answers = {
        {"csta_start_application_session", "serverResourcesBusy"},
        {"csta_stop_application_session", "<StopApplicationSessionPosResponse "},
        {"csta_reset_application_session_timer", "invalidSessionID"},
        {"csta_get_switching_function_caps", "<GetSwitchingFunctionCapsResponse "},
        {"csta_get_logical_device_information", "invalidDeviceID"},
        {"csta_get_csta_features", "<GetCSTAFeaturesResponse "},
        {"csta_snapshot_device", "<SnapshotDeviceResponse "},
        {"csta_get_switching_function_devices", "<GetSwitchingFunctionDevicesResponse "},
        {"csta_monitor_start", "invalidMonitorObject"},
        {"csta_monitor_stop", "invalidMonitorCrossRefID"},
        {"csta_generate_digits", "serviceNotSupported"}};
    while (f >> name >> handler) {
        n++;
        std::string lower;
        for (char c : name) lower += (char)tolower((unsigned char)c);
        for (const std::string& element : {name, "ns:" + lower}) {
            size_t output = r.detached_output.length();
            r.on_input(bytes(frame("0042", "<" + element + ">x</" + element + ">")));
            if (name == "DirectedPickupCall") {
                EXPECT_NE(out(r).find("serviceNotSupported", output), std::string::npos);
            } else if (answers.count(handler)) {
                std::string o = out(r).substr(output);
                EXPECT_EQ(o.substr(4, 4), "0042") << element;
                EXPECT_NE(o.find(answers.at(handler)), std::string::npos) << element << ": " << o;
            } else {
                std::string o = out(r).substr(output);
                EXPECT_EQ(o.substr(4, 4), "0042") << element;
                EXPECT_NE(o.find("invalidDeviceID"), std::string::npos) << element << ": " << o;
            }
        }
    }
    EXPECT_EQ(n, 29);
}

TEST(csta_connection, unknown_requests_and_the_device_list_follow_up) {
    test_support::marked_log log(true);
    http_request r(0, false);
    r.on_input(bytes(frame("0005", "<?xml version=\"1.0\"?><x:FlyToMoon/>")));
    str expected = csta_frame_message(str("0005"), csta_error_response(str("serviceNotSupported")));
    EXPECT_EQ(out(r), expected.to_string());
    EXPECT_EQ(log.count("Unsupported CSTA request FlyToMoon"), 1);

    http_request d(0, false);
    session_guard d_session = give_session(d);
    d.on_input(bytes(frame("0006", "<GetSwitchingFunctionDevices/>")));
    std::string o = out(d);
    size_t answer = o.find("0006<?xml");
    size_t follow_up = o.find("9999<?xml");
    ASSERT_NE(answer, std::string::npos);
    ASSERT_NE(follow_up, std::string::npos);
    EXPECT_LT(answer, follow_up);
}

TEST(csta_connection, bare_xml_is_read_element_by_element) {
    http_request r(0, false);
    session_guard r_session = give_session(r);
    r.on_input(bytes("<?xml version=\"1.0\"?>\r\n<MakeCall>a</MakeCall><HoldCall>b</Hold"));
    EXPECT_EQ(r.protocol, 2);
    std::string answer = csta_frame_message(str("0000"), csta_error_response(str("invalidDeviceID"))).to_string();
    EXPECT_EQ(out(r), answer);
    r.on_input(bytes("Call>"));
    EXPECT_EQ(out(r), answer + answer);
}

}  // namespace
