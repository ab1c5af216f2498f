// Tests of the CSTA forwarding, do-not-disturb and message-waiting
// requests: the settings they write and read, what a write announces, and
// the refusals.
#include <gtest/gtest.h>

#include <string>

#include "config/lookup.h"
#include "csta_fixture.h"
#include "messaging/account_events.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

// The answers use two namespaces: those to the Get requests are expected with ed3, those to the
// Set requests with ed4.
const std::string ed3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";
const std::string ed4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The session acts for account 40: the tests change its settings through requests and read them
// back both through requests and straight from the extension settings.
class csta_features : public cti_test {
protected:
    void SetUp() override {
        cti_test::SetUp();
        ASSERT_EQ(log_in(client).size(), 20u);
        // The queue of messaging requests is emptied after the login, so that the counts in the
        // tests start from zero.
        messaging_requests.clear();
    }
    // Reads the stored value of account 40 without going through CSTA, so a test can tell what was
    // written from what a Get request reports.
    std::string setting(const char* column) { return S(get_extension_setting(a40, str(column))); }
    // The values go into the XML unescaped, so a destination with markup must be passed already
    // escaped. An empty ring count leaves the whole element out instead of sending it empty.
    std::string set_forwarding(const std::string& type, const std::string& activate, const std::string& dn,
                               const std::string& ring = "", const std::string& device = "40@example.org") {
        std::string x = "<SetForwarding><device>" + device + "</device><forwardingType>" + type +
                        "</forwardingType><activateForward>" + activate + "</activateForward><forwardDN>" + dn +
                        "</forwardDN>";
        if (!ring.empty()) x += "<ringCount>" + ring + "</ringCount>";
        return ask1(client, x + "</SetForwarding>");
    }
    std::string get_forwarding() {
        return ask1(client, "<GetForwarding><device>40@example.org</device></GetForwarding>");
    }
    // Counts by the start of each queued request, so what follows the name does not matter.
    int count_requests(const std::string& prefix) {
        int n = 0;
        for (const str& l : messaging_requests) n += (int)(S(l).rfind(prefix, 0) == 0);
        return n;
    }
    std::string error_of(const std::string& answer) { return between(answer, "<operation>", "</operation>"); }
    http_request client{0, false};
};

std::string list_of(const std::string& items) {
    return decl + "<GetForwardingResponse xmlns=\"" + ed3 + "\"><forwardingList>" + items +
           "</forwardingList></GetForwardingResponse>";
}

// A ring count is stored as seconds, six for each ring, and reported as the seconds divided by six
// plus one. So 5 is stored as 30 and comes back as 6, and 3 becomes 18 and comes back as 4. Text
// after the digits is ignored ("5x" counts as 5), and text without digits counts as 0, which is
// reported as 1. For 999999999 the product 5999999994 is cut to 2147483647, and that gives
// 357913941 + 1.
TEST_F(csta_features, forwarding_no_answer_ring_counts) {
    const struct {
        const char* ring;
        const char* stored;
        const char* reported;
    } cases[] = {{"5", "30", "6"},          {"3", "18", "4"},  {"-1", "-6", "0"}, {"5x", "30", "6"},
                 {"x", "0", "1"},           {"0", "0", "1"},
                 // Taken in 64 bits and clamped: no wrap into a negative count.
                 {"999999999", "2147483647", "357913942"}};
    for (const auto& c : cases) {
        EXPECT_EQ(set_forwarding("forwardNoAns", "true", "77", c.ring),
                  decl + "<SetForwardingResponse xmlns=\"" + ed4 + "\"/>")
            << c.ring;
        EXPECT_EQ(setting("cfn_timeout"), c.stored) << c.ring;
        // A reported count of 0, which comes from -1 stored as -6 seconds, is not sent as a
        // number: the ringCount element is missing from the answer.
        std::string ring =
            std::string(c.reported) == "0" ? "" : std::string("<ringCount>") + c.reported + "</ringCount>";
        EXPECT_EQ(get_forwarding(), list_of("<forwardListItem><forwardingType>forwardNoAns</forwardingType>"
                                            "<forwardStatus>true</forwardStatus><forwardDN>77</forwardDN>" +
                                            ring + "</forwardListItem>"))
            << c.ring;
    }
    // Switching off keeps the seconds.
    set_forwarding("forwardNoAns", "false", "77", "2");
    EXPECT_EQ(setting("cfn"), "");
    // The value is the one left by the last case of the table. Had the request with ring count 2
    // written its seconds, 12 would be stored here.
    EXPECT_EQ(setting("cfn_timeout"), "2147483647");
}

TEST_F(csta_features, the_forwarding_list) {
    // With no forwarding set, the list is not empty: it holds one item that has the status false
    // and no type.
    EXPECT_EQ(get_forwarding(), list_of("<forwardListItem><forwardStatus>false</forwardStatus></forwardListItem>"));
    set_forwarding("forwardBusy", "true", "61");
    set_forwarding("forwardNoAns", "true", "62", "1");
    // Each active forwarding gets an item of its own, busy before no-answer. The ring count 1 is
    // stored as 6 seconds and so comes back as 2.
    EXPECT_EQ(get_forwarding(), list_of("<forwardListItem><forwardingType>forwardBusy</forwardingType><forwardStatus>"
                                        "true</forwardStatus><forwardDN>61</forwardDN></forwardListItem>"
                                        "<forwardListItem><forwardingType>forwardNoAns</forwardingType>"
                                        "<forwardStatus>true</forwardStatus><forwardDN>62</forwardDN><ringCount>2"
                                        "</ringCount></forwardListItem>"));
    // An immediate item hides busy and no-answer; cfr beats cfa.
    set_forwarding("forwardImmediate", "true", "63");
    std::string immediate = "<forwardListItem><forwardingType>forwardImmediate</forwardingType><forwardStatus>true"
                            "</forwardStatus><forwardDN>%</forwardDN></forwardListItem>";
    // Fills the destination in for the "%" of the template, on a copy, so the template can be used
    // again.
    auto with = [&](const std::string& dn) {
        std::string s = immediate;
        return s.replace(s.find('%'), 1, dn);
    };
    EXPECT_EQ(get_forwarding(), list_of(with("63")));
    // The setting cfr is written directly, while cfa still holds 63 from the request above. Both
    // stand at once, and only 64 may be reported, as an immediate forwarding.
    set_extension(a40, "cfr", "64");
    EXPECT_EQ(get_forwarding(), list_of(with("64")));
    // Flags as they come: "TRUE" is not "true" and switches off.
    set_extension(a40, "cfr", "");
    // Emptying cfr alone would leave cfa at 63, so the empty value below is the work of this
    // request.
    set_forwarding("forwardImmediate", "TRUE", "63");
    EXPECT_EQ(setting("cfa"), "");
    // A stored destination with markup goes out escaped.
    set_forwarding("forwardBusy", "true", "a&lt;b&amp;c");
    // The destination is stored decoded and escaped again on the way out, so it must not be stored
    // with the entities in it.
    EXPECT_EQ(setting("cfb"), "a<b&c");
    EXPECT_NE(get_forwarding().find("<forwardDN>a&lt;b&amp;c</forwardDN>"), std::string::npos);
    // A long destination with "<" is stored and read back whole.
    std::string long_dn(10240, 'z');
    long_dn[5] = '<';
    std::string escaped = long_dn;
    escaped.replace(5, 1, "&lt;");
    set_forwarding("forwardBusy", "true", escaped);
    EXPECT_EQ(setting("cfb"), long_dn);
    EXPECT_NE(get_forwarding().find("<forwardDN>" + escaped + "</forwardDN>"), std::string::npos);
}

TEST_F(csta_features, refusals_write_nothing) {
    // Both accounts start with a busy forwarding, so a refused request that still cleared or
    // replaced one would be noticed. The messaging queue is emptied afterwards because these
    // writes may have filled it.
    set_forwarding("forwardBusy", "true", "61");
    set_extension(a41, "cfb", "71");
    messaging_requests.clear();
    test_support::marked_log log(true);
    // The forwarding type must match exactly, unlike the autoOriginate value of MakeCall, so
    // "forwardnoans" is refused. A device needs both an extension and a domain; "40", "x@", "@x"
    // and "a@b@c" all fail as names before the access rule is looked at.
    const struct {
        std::string request;
        const char* error;
    } cases[] = {
        {"<SetForwarding><device>40@example.org</device><forwardingType>forwardnoans</forwardingType>"
         "<activateForward>true</activateForward><forwardDN>9</forwardDN></SetForwarding>",
         "invalidForwardingType"},
        {"<SetForwarding><device>40</device><forwardingType>forwardBusy</forwardingType></SetForwarding>",
         "invalidDeviceID"},
        {"<SetForwarding><device>41@example.org</device><forwardingType>forwardBusy</forwardingType>"
         "</SetForwarding>",
         "privilegeViolationOnSpecifiedDevice"},
        {"<SetForwarding><device>40@other.org</device><forwardingType>forwardBusy</forwardingType>"
         "</SetForwarding>",
         "privilegeViolationOnSpecifiedDevice"},
        {"<GetForwarding><device>41@example.org</device></GetForwarding>", "privilegeViolationOnSpecifiedDevice"},
        {"<SetDoNotDisturb><device>x@</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>",
         "invalidDeviceID"},
        {"<SetDoNotDisturb><device>41@example.org</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>",
         "privilegeViolationOnSpecifiedDevice"},
        {"<GetDoNotDisturb><device>@x</device></GetDoNotDisturb>", "invalidDeviceID"},
        {"<SetMessageWaitingIndicator><device>a@b@c</device><messageWaitingOn>false</messageWaitingOn>"
         "</SetMessageWaitingIndicator>",
         "invalidDeviceID"},
        {"<GetMessageWaitingIndicator><device>41@example.org</device></GetMessageWaitingIndicator>",
         "privilegeViolationOnSpecifiedDevice"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(ask1(client, c.request)), c.error) << c.request;
    EXPECT_EQ(setting("cfb"), "61");
    EXPECT_EQ(setting("cfn"), "");
    EXPECT_EQ(setting("dnd"), "");
    // Account 41 is checked too, since several of the refused requests were aimed at it.
    EXPECT_EQ(S(get_extension_setting(a41, str("cfb"))), "71");
    EXPECT_EQ(S(get_extension_setting(a41, str("dnd"))), "");
    EXPECT_TRUE(messaging_requests.empty());
    EXPECT_EQ(log.count("csta_set_dnd: invalid device id x@"), 1);
    EXPECT_EQ(log.count("csta_set_mwi: invalid device id a@b@c"), 1);
    EXPECT_EQ(log.count("CSTA: Permission denied for 41@example.org"), 4);
}

TEST_F(csta_features, do_not_disturb_as_it_comes_and_only_real_changes_announced) {
    // The monitor makes the session receive events for the device; the checks below need it to see
    // whether a write was announced.
    std::string x = monitor(client, "40@example.org");
    ASSERT_FALSE(x.empty());
    // The answer, the last frame of the request (its events come first).
    std::vector<std::string> frames;
    // Keeps all the frames of the request in "frames" for the checks on events and returns only
    // the last one, the answer.
    auto set = [&](const std::string& v) {
        frames = ask(client, "<SetDoNotDisturb><device>40@example.org</device><doNotDisturbOn>" + v +
                                 "</doNotDisturbOn></SetDoNotDisturb>");
        return frames.empty() ? std::string() : frames.back();
    };
    auto get = [&] {
        return between(ask1(client, "<GetDoNotDisturb><device>40@example.org</device></GetDoNotDisturb>"),
                       "<doNotDisturbOn>", "</doNotDisturbOn>");
    };
    EXPECT_EQ(set("true"), decl + "<SetDoNotDisturbResponse xmlns=\"" + ed4 + "\"/>");
    // The event the request caused went out before its answer.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].find("<DoNotDisturbEvent "), std::string::npos) << frames[0];
    EXPECT_NE(frames[0].find("<doNotDisturbOn>true</doNotDisturbOn>"), std::string::npos) << frames[0];
    EXPECT_EQ(get(), "true");
    EXPECT_EQ(ask1(client, "<GetDoNotDisturb><device>40@example.org</device></GetDoNotDisturb>"),
              decl + "<GetDoNotDisturbResponse xmlns=\"" + ed3 +
                  "\"><doNotDisturbOn>true</doNotDisturbOn></GetDoNotDisturbResponse>");
    // The event has already been delivered along with the request, so nothing may be left over to
    // arrive a second time.
    EXPECT_TRUE(events(client).empty());
    EXPECT_EQ(count_requests("send_feature_event_notify"), 1);
    // The same value again: no NOTIFY, no event.
    set("true");
    // A single frame means that the answer came alone, without an event before it.
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(events(client).empty());
    EXPECT_EQ(count_requests("send_feature_event_notify"), 1);
    // These values are stored just as they came, but only "true" reads back as on, so each of them
    // is reported as false.
    for (const char* v : {"1", "yes", ""}) {
        set(v);
        EXPECT_EQ(setting("dnd"), v);
        EXPECT_EQ(get(), "false") << v;
    }
}

// Requests sent in one go (as a TLS record may carry them) are answered
// one by one, each after the events it caused: never all answers first.
TEST_F(csta_features, pipelined_requests_keep_each_event_before_its_answer) {
    ASSERT_FALSE(monitor(client, "40@example.org").empty());
    std::string burst;
    // The values alternate so that each request is a real change. A repeated value would cause no
    // event, and the frames would no longer come in pairs.
    const char* values[] = {"true", "false", "true", "false"};
    // The four requests get the invoke ids 0010 to 0013, by which each answer can be matched to
    // its request.
    for (int i = 0; i < 4; i++)
        burst += csta_frame("00" + std::to_string(10 + i),
                            std::string("<SetDoNotDisturb><device>40@example.org</device><doNotDisturbOn>") +
                                values[i] + "</doNotDisturbOn></SetDoNotDisturb>");
    size_t before = client.detached_output.length();
    // The whole burst is handed over in one call, so the connection has to cut it into four
    // requests itself.
    client.on_input(str::from(burst));
    std::vector<std::string> invokes;
    std::vector<std::string> frames = csta_frames(client.detached_output.to_string().substr(before), &invokes);
    // Four requests with one event and one answer each make eight frames. The loop below expects
    // the event of request i at 2 * i, under the invoke id 9999, and its answer right after it.
    ASSERT_EQ(frames.size(), 8u);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(invokes[2 * i], "9999");
        EXPECT_NE(frames[2 * i].find(std::string("<doNotDisturbOn>") + values[i] + "</doNotDisturbOn>"),
                  std::string::npos);
        EXPECT_EQ(invokes[2 * i + 1], "00" + std::to_string(10 + i));
        EXPECT_NE(frames[2 * i + 1].find("<SetDoNotDisturbResponse "), std::string::npos);
    }
    EXPECT_TRUE(events(client).empty());
}

TEST_F(csta_features, message_waiting) {
    const struct {
        const char* indicator;
        const char* on;
    } cases[] = {{"0/5", "false"}, {"3/0", "true"}, {"0/3", "false"}, {"2/0", "true"}, {"", "false"}, {"7", "true"}};
    // The indicator counts as on when the number before the slash is not zero: "3/0" is on, while
    // "0/5" is off in spite of the 5. A number without a slash, such as "7", is judged the same
    // way, and an empty value is off.
    for (const auto& c : cases) {
        set_extension(a40, "vm_indicator", c.indicator);
        std::string answer =
            ask1(client, "<GetMessageWaitingIndicator><device>40@example.org</device></GetMessageWaitingIndicator>");
        EXPECT_EQ(answer, decl + "<GetMessageWaitingIndicatorResponse xmlns=\"" + ed3 + "\"><messageWaitingOn>" +
                              c.on + "</messageWaitingOn></GetMessageWaitingIndicatorResponse>")
            << c.indicator;
    }
    auto set = [&](const std::string& v) {
        return ask1(client, "<SetMessageWaitingIndicator><device>40@example.org</device><messageWaitingOn>" + v +
                                "</messageWaitingOn></SetMessageWaitingIndicator>");
    };
    set_extension(a40, "vm_indicator", "3/1");
    // Writing the indicator in the setup can queue a summary of its own, so the count is started
    // afresh.
    messaging_requests.clear();
    EXPECT_EQ(set("true"), decl + "<SetMessageWaitingIndicatorResponse xmlns=\"" + ed4 + "\"/>");
    // Switching on an indicator that is already on leaves the counts "3/1" alone and just sends
    // the summary once.
    EXPECT_EQ(setting("vm_indicator"), "3/1");
    EXPECT_EQ(count_requests("update_mwi"), 1);
    // Clearing a set indicator sends the summary twice: the write and the request.
    EXPECT_EQ(set("false"), decl + "<SetMessageWaitingIndicatorResponse xmlns=\"" + ed4 + "\"/>");
    EXPECT_EQ(setting("vm_indicator"), "");
    // One summary from switching on plus the two from clearing make three.
    EXPECT_EQ(count_requests("update_mwi"), 3);
    set("false");
    // The indicator is already empty, so this time the write changes nothing and only the request
    // itself adds a summary, which makes four.
    EXPECT_EQ(count_requests("update_mwi"), 4);
}

}  // namespace
