// The call set-up events and the dialog set-up commands with SetDialogState:
// what the writers put into the envelopes, and what the handlers do to the
// legs, driven through the command reader as the drain drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "config/settings.h"
#include "link/call_setup_events.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_state_command.h"
#include "link/event_records.h"
#include "link/link_dispatch.h"
#include "../link/link_test_util.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/dialog_setup_commands.h"
#include "media/leg_incoming.h"
#include "sipserver/pending_packet.h"
#include "core/server_lock.h"

using namespace link_test;

namespace {

// Checks dialog set-up over the link in both directions. Commands go as envelope text into
// dispatch_srv_soap, and their effect is read from the legs, from the events on the control queue
// and from the packets that capture() collects here. The srv_ writers are checked by the text they
// queue, and some of that text is passed on to the reader, so both sides must agree on element
// names. Legs are named by Call-ID or by slot number, and the fixture empties the shared table so
// that the first leg gets slot 0.
std::vector<sip_packet>& sent() {
    static std::vector<sip_packet> s;
    return s;
}
// Serves as the leg sender. It keeps a copy, because the reference need not outlive the call.
void capture(const sip_packet& p) { sent().push_back(p); }

class DialogSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Held until TearDown, so code on other threads that takes this lock cannot touch the legs
        // in the middle of a test.
        srv_run_mutex.lock();
        register_codecs();
        empty();
        // Setting a sender returns the one before it, which TearDown has to put back.
        old_sender = set_leg_sender(capture);
        old_timeout = get_setting(s_timeout_conference);
    }
    void TearDown() override {
        set_setting_raw(s_timeout_conference, old_timeout);
        set_leg_sender(old_sender);
        empty();
        srv_run_mutex.unlock();
    }
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        // Cleared after the resets, so that events they may have posted are not counted by the
        // next test.
        clear_queues();
        sent().clear();
    }
    // One command as the drain hands it to the reader.
    static void command(const std::string& body) {
        dispatch_srv_soap(B("<env:Envelope><env:Body>" + body + "</env:Body></env:Envelope>"));
    }
    // Empties the queue as it reads, so a second call sees just what came after the first.
    static std::vector<std::string> events() { return take_ctrl_queue(); }

    leg_sender old_sender = nullptr;
    str old_timeout;
};

int used_legs() {
    int n = 0;
    for (const call_port& leg : call_ports)
        if (!leg.is_free()) n++;
    return n;
}

}  // namespace

TEST_F(DialogSetupTest, StartDialogTakesANewLegEvenForAKnownCallId) {
    const std::string start =
        "<sns:StartDialog><CallID>abc@pbx</CallID><URI>&lt;sip:200@127.0.0.1:5070&gt;</URI>"
        "<From>\"Alice\" &lt;sip:100@pbx.test&gt;;tag=given</From><To>&lt;sip:200@pbx.test&gt;;tag=t</To>"
        "<OutboundProxy></OutboundProxy><AnalyseDTMF>TRUE</AnalyseDTMF><CodecLock>false</CodecLock>"
        "</sns:StartDialog>";
    command(start);
    command(start);
    // A Call-ID already in use does not lead back to its leg: the same command twice gives two
    // legs under one key.
    EXPECT_EQ(call_port_map.count(str("abc@pbx")), 2u);
    std::vector<std::string> e = events();
    ASSERT_GE(e.size(), 2u);
    // UpdateCID comes first for each leg.
    EXPECT_EQ(message_names(e[0]), std::vector<std::string>({"UpdateCID"}));
    int cid_count = count_messages(e, "UpdateCID");
    EXPECT_EQ(cid_count, 2);
    call_port& leg = call_ports[0];
    EXPECT_TRUE(leg.dialog_known);
    // The command said TRUE in capitals, so flags are read without regard to case.
    EXPECT_TRUE(leg.analyse_dtmf);
    EXPECT_FALSE(leg.inbound);
    // The From tag is not taken; the local tag is the leg's own number.
    EXPECT_NE(S(leg.local_party.tag()), "given");
    EXPECT_FALSE(leg.local_party.tag().empty());
    EXPECT_EQ(S(leg.local_party.display_name()), "Alice");
    // The tag in To is dropped as well. In SIP the other side chooses its tag when it answers, so
    // a new dialog has none yet.
    EXPECT_TRUE(leg.remote_party.tag().empty());
    EXPECT_EQ(S(leg.remote_party.uri().print()), "sip:200@pbx.test");
    // The two legs share a Call-ID, so the local tag is what tells their dialogs apart.
    EXPECT_NE(leg.local_party.tag(), call_ports[1].local_party.tag());
}

// With every leg in use the command is logged and answered like an INVITE
// refused at once, for the call objects that wait on that Call-ID: the
// Call-ID becomes its own link name, a 503 final answer and a hang-up
// follow. Nothing else is sent and no leg is taken.
TEST_F(DialogSetupTest, NoFreeLegIsLoggedAndReportedAsARefusal) {
    log_capture log;
    // Giving a leg its index is enough to make it count as used. It creates no map entry and no
    // event that could disturb the checks.
    for (call_port& leg : call_ports) leg.index = (int)(&leg - call_ports);
    command("<sns:StartDialog><CallID>full&amp;&lt;1@pbx</CallID><URI>sip:1@127.0.0.1</URI></sns:StartDialog>");
    // The log shows the Call-ID as it was before escaping, not in its XML form.
    EXPECT_EQ(log.count("Cannot allocate Call-ID full&<1@pbx"), 1);
    std::vector<std::string> e = events();
    std::vector<std::string> names;
    for (const std::string& envelope : e)
        for (const std::string& n : message_names(envelope)) names.push_back(n);
    // The order matters: UpdateCID establishes the name under which the next two events are sent.
    EXPECT_EQ(names, (std::vector<std::string>{"UpdateCID", "DialogResponse", "DialogHangup"}));
    auto cid = message_values(e, "UpdateCID");
    EXPECT_EQ(cid["Old"], "full&<1@pbx");
    // No slot was taken, so there is no number to give as the new name and the Call-ID stands for
    // itself.
    EXPECT_EQ(cid["New"], "full&<1@pbx");
    auto response = message_values(e, "DialogResponse");
    EXPECT_EQ(response["Call-ID"], "full&<1@pbx");
    EXPECT_EQ(response["Code"], "503");
    EXPECT_EQ(response["Explanation"], "Service Unavailable");
    EXPECT_EQ(response["Method"], "INVITE");
    EXPECT_EQ(response["HasSdp"], "false");
    auto hangup = message_values(e, "DialogHangup");
    EXPECT_EQ(hangup["Call-ID"], "full&<1@pbx");
    EXPECT_EQ(hangup["Reason"], "");
    EXPECT_EQ(call_port_map.count(str("full&<1@pbx")), 0u);
    EXPECT_TRUE(sent().empty());
    // Frees the legs by hand. They held no call, so the fixture then has nothing to reset.
    for (call_port& leg : call_ports) leg.index = -1;
}

TEST_F(DialogSetupTest, EmptyUriAllocatesAndSendsNothing) {
    command("<sns:StartDialog><CallID>e@pbx</CallID><URI></URI><From>sip:a@b</From><To>sip:c@d</To>"
            "<Codec>0</Codec></sns:StartDialog>");
    // An empty URI is not refused: the leg is taken and its name reported, and just the INVITE is
    // left out.
    EXPECT_EQ(used_legs(), 1);
    EXPECT_EQ(count_messages(events(), "UpdateCID"), 1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DialogSetupTest, OtherSideAndRelatedCallId) {
    // Leg 0 is a trunk leg of another call.
    int other = allocate_call_port(str("trunk-in"), str("t1"));
    call_ports[other].init(str("trunk-in"));
    // Leg 0 needs a trunk of its own, since the related Call-ID is set when both legs have one.
    call_ports[other].set_trunk(str("7"));
    struct other_case {
        const char* other_side;
        const char* trunk;
        int expected_other;
        const char* related;
    } cases[] = {{"0", "3", 0, "trunk-in"}, {"0", "", 0, ""},       {"-1", "3", -1, ""},
                 {"512", "3", -1, ""},      {"abc", "3", -1, ""}};
    for (const other_case& c : cases) {
        std::string body = "<sns:StartDialog><CallID>o@pbx</CallID><OtherSide>" + std::string(c.other_side) +
                           "</OtherSide>";
        // An empty trunk leaves the element out altogether instead of writing an empty one.
        if (*c.trunk) body += "<Trunk>" + std::string(c.trunk) + "</Trunk>";
        body += "</sns:StartDialog>";
        command(body);
        // next_call_port is one past the slot given last, so the new leg is just before it. This
        // holds as long as the search has not wrapped to slot 0.
        int slot = next_call_port - 1;
        // 512 is one past the last slot and "abc" is no number, so both become -1, like an
        // explicit -1.
        EXPECT_EQ(call_ports[slot].other_side, c.expected_other) << c.other_side << "/" << c.trunk;
        // Set in the first case alone, where the other side is a real leg and the new one has a
        // trunk as well.
        EXPECT_EQ(S(call_ports[slot].related_call_id), c.related) << c.other_side << "/" << c.trunk;
    }
    // A trunk leg whose other side has no trunk gets no Related-Call-ID.
    call_ports[other].set_trunk(str());
    command("<sns:StartDialog><CallID>o2@pbx</CallID><OtherSide>0</OtherSide><Trunk>3</Trunk></sns:StartDialog>");
    // The new leg has trunk 3, but leg 0 has just lost its own.
    EXPECT_TRUE(call_ports[next_call_port - 1].related_call_id.empty());
}

TEST_F(DialogSetupTest, MediaForm) {
    struct media_case {
        const char* destination;
        const char* address;   // expected destination text, "" for none
        int codec_payload;
    } cases[] = {
        {"ip:239.1.2.3:5000", "239.1.2.3:5000", 0},
        {"ip:[ff02::1]:5002:9", "[ff02::1]:5002", 9},
        {"ip:10.0.0.1:4000:8", "10.0.0.1:4000", 8},
        {"ip:pager.example.com:4000", "", 0},
    };
    // A value below 10 is chosen to show the lower limit at work on the legs made here.
    set_setting_raw(s_timeout_conference, str("5"));
    for (const media_case& c : cases) {
        command("<sns:StartDialog><CallID>m@pbx</CallID><MediaDestination>" + std::string(c.destination) +
                "</MediaDestination><To>Paging</To></sns:StartDialog>");
        int slot = next_call_port - 1;
        call_port& leg = call_ports[slot];
        // The queue is emptied on each round, so this counts the events of one command.
        EXPECT_EQ(count_messages(events(), "UpdateCID"), 1) << c.destination;
        if (*c.address) {
            EXPECT_EQ(S(address_to_text(leg.rtp_destination)), c.address) << c.destination;
        } else {
            // A host name gives no destination, and the command goes on without one. A zero port,
            // an empty address and the null address all count as none.
            EXPECT_EQ(leg.rtp_destination.port == 0 || leg.rtp_destination.address.empty() ||
                          leg.rtp_destination.address == c_0_0_0_0,
                      true)
                << c.destination;
        }
        // The number after the port is the RTP payload type, and 0 stands in when it is missing.
        // Brackets keep the colons of an IPv6 address apart from the two numbers: [ff02::1]:5002:9
        // is port 5002, payload 9.
        EXPECT_EQ(leg.send_codec, get_local_codec(c.codec_payload)) << c.destination;
        EXPECT_TRUE(leg.multicast) << c.destination;
        EXPECT_FALSE(leg.use_ipv4 || leg.use_ipv6) << c.destination;
        // The name comes from To and ends in a zero byte that is part of the string: "Paging" has
        // length 7.
        EXPECT_EQ(S(leg.cname), std::string("Paging") + '\0') << c.destination;
        EXPECT_TRUE(sent().empty()) << c.destination;
        EXPECT_EQ(leg.media_timeout, 10u) << c.destination;   // timeout_conference 5 counts as 10
    }
    // Ten is a lower limit: 5 and an empty setting both give 10, while 60 is taken as it is.
    EXPECT_EQ(media_dialog_timeout(), 10);
    set_setting_raw(s_timeout_conference, str(""));
    EXPECT_EQ(media_dialog_timeout(), 10);
    set_setting_raw(s_timeout_conference, str("60"));
    EXPECT_EQ(media_dialog_timeout(), 60);

    // Another scheme: allocated, nothing sent.
    command("<sns:StartDialog><CallID>m2@pbx</CallID><MediaDestination>rtp:10.0.0.1:4000</MediaDestination>"
            "<AnalyseDTMF>true</AnalyseDTMF></sns:StartDialog>");
    call_port& leg = call_ports[next_call_port - 1];
    // The other elements are still applied when the destination cannot be used.
    EXPECT_TRUE(leg.analyse_dtmf);
    EXPECT_EQ(leg.rtp_destination.port, 0);
}

TEST_F(DialogSetupTest, SetDialogPolicyWithFoundFalseOnly) {
    int slot = allocate_call_port(str("p@peer"), str("lt"));
    call_port& leg = call_ports[slot];
    leg.init(str("p@peer"));
    leg.inbound = true;
    leg.set_trunk(str("4"));
    // Old values are put in first, so the checks below show that they are cleared.
    leg.policy_realm = str("old");
    leg.credential_user = str("u");
    leg.challenge_bye = true;
    // The leg is named by its slot. With Found false the writer leaves out the other values passed
    // here.
    srv_set_dialog_policy(false, true, str("0"), str("x"), str("y"), str("z"), str("w"), str());
    std::vector<std::string> cmds = take_srv_queue();
    ASSERT_EQ(cmds.size(), 1u);
    std::map<std::string, std::string> v = message_values(cmds, "SetDialogPolicy");
    EXPECT_EQ(v.size(), 3u);   // CallID, Found and the presence mark
    EXPECT_EQ(v["Found"], "false");
    dispatch_srv_soap(B(cmds[0]));
    // A negative answer is an answer too: the policy counts as known, and the old realm, user and
    // challenge flag go.
    EXPECT_TRUE(leg.policy_known);
    EXPECT_TRUE(leg.policy_realm.empty());
    EXPECT_TRUE(leg.credential_user.empty());
    EXPECT_FALSE(leg.challenge_bye);
    // The command had no Trunk element, and the trunk name goes with it.
    EXPECT_TRUE(leg.trunk_name.empty());

    struct trunk_case {
        const char* text;
        bool keeps;
    } cases[] = {{"TRUE", true}, {"true", true}, {"1", false}, {"", false}};
    for (const trunk_case& c : cases) {
        // Set again on each round, because the round before may have cleared it.
        leg.set_trunk(str("4"));
        command("<sns:SetDialogPolicy><CallID>p@peer</CallID><sns:Trunk>" + std::string(c.text) +
                "</sns:Trunk></sns:SetDialogPolicy>");
        // Trunk is a yes or no here, not a name. "true" in either case keeps the name the leg has,
        // while "1" and empty text drop it.
        EXPECT_EQ(leg.trunk_name.empty(), !c.keeps) << c.text;
    }
    // Naming no leg: nothing, no log line.
    log_capture log;
    command("<sns:SetDialogPolicy><CallID>nobody</CallID></sns:SetDialogPolicy>");
    command("<sns:SetDialogPolicy><CallID>600</CallID></sns:SetDialogPolicy>");
    // Lines starting with "SOAP: " are accepted; anything else logged for an unknown leg fails the
    // check.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.rfind("SOAP: ", 0), 0u) << line;
}

TEST_F(DialogSetupTest, CredentialsAndCodecs) {
    int slot = allocate_call_port(str("c@peer"), str("lt"));
    call_ports[slot].init(str("c@peer"));
    srv_set_dialog_credentials(str("c@peer"), str("acc<1>"), str("pw&"));
    // Names the same leg as the line above, by slot instead of SIP Call-ID; it was the first one
    // allocated, so it has slot 0.
    srv_set_codecs(str("0"), str("8 0"), true);
    std::vector<std::string> cmds = take_srv_queue();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_NE(cmds[0].find("<Username>acc&lt;1&gt;</Username>"), std::string::npos);
    for (const std::string& c : cmds) dispatch_srv_soap(B(c));
    // The value arrives as it was given, so it is escaped once by the writer and unescaped once by
    // the reader.
    EXPECT_EQ(S(call_ports[slot].credential_user), "acc<1>");
    EXPECT_EQ(S(call_ports[slot].credential_password), "pw&");
    EXPECT_TRUE(call_ports[slot].codec_lock);
    ASSERT_FALSE(call_ports[slot].codec_preference.empty());
    // The order of the list is the order of preference, so payload 8 comes before 0.
    EXPECT_EQ(call_ports[slot].codec_preference[0], get_local_codec(8));
    // SetCodecs without Codec writes no Codec element.
    srv_set_codecs(str("0"), str(), false);
    EXPECT_EQ(take_srv_queue()[0].find("<Codec>"), std::string::npos);
}

TEST_F(DialogSetupTest, StartDialogWriterOrderAndOptionalElements) {
    // AlertInfo and OutboundProxy are not filled in, yet their elements are expected below: the
    // writer puts them out even when empty.
    start_dialog_values v;
    v.call_id = str("w@pbx");
    v.uri = str("<sip:a@b>");
    v.from = str("\"A&B\" <sip:1@x>");
    v.to = str("sip:2@x");
    v.codec_lock = true;
    srv_start_dialog(v);
    std::vector<std::string> cmds = take_srv_queue();
    ASSERT_EQ(cmds.size(), 1u);
    std::string body = cmds[0];
    std::vector<std::string> order = {"<CallID>", "<AlertInfo>", "<URI>", "<From>", "<To>", "<OutboundProxy>",
                                      "<AnalyseDTMF>false", "<CodecLock>true"};
    size_t at = 0;
    for (const std::string& part : order) {
        // The search starts at the previous hit, so an element written too early is not found. On
        // a miss the position stays, and one missing element does not make the rest fail.
        size_t found = body.find(part, at);
        EXPECT_NE(found, std::string::npos) << part;
        if (found != std::string::npos) at = found;
    }
    for (const char* absent : {"<Identity>", "<CLIP>", "<Trunk>", "<Secure>", "<Username>", "<Password>",
                               "<Codec>", "<AcceptRedirect>", "<OtherSide>"})
        EXPECT_EQ(body.find(absent), std::string::npos) << absent;
    EXPECT_NE(body.find("&quot;A&amp;B&quot; &lt;sip:1@x&gt;"), std::string::npos);

    // The flags behind CLIP, Secure and AcceptRedirect give an element just when they are true.
    v.clip = v.secure = v.accept_redirect = true;
    v.password = str("pw");
    srv_start_dialog(v);
    body = take_srv_queue()[0];
    EXPECT_NE(body.find("<CLIP>true</CLIP>"), std::string::npos);
    EXPECT_NE(body.find("<Secure>true</Secure>"), std::string::npos);
    EXPECT_NE(body.find("<AcceptRedirect>true</AcceptRedirect>"), std::string::npos);
}

TEST_F(DialogSetupTest, CallSetupEventsRoundTrip) {
    ctrl_get_dialog_policy(5, str("tls:[::1]:5061"), str("\"A & B\" <sip:1@x>"), str("<sip:2@x>"), str("lo"));
    ctrl_get_dialog_state(6, str("id<1>"), str("\"A\" <sip:1@x>"), str("<sip:2@x>"), str("sip:2@x"), str(),
                          str(), -1, str(), str(), true, str("udp:1.2.3.4:5"));
    std::vector<std::string> e = events();
    ASSERT_EQ(e.size(), 2u);
    std::map<std::string, std::string> p = message_values(e, "GetDialogPolicy");
    // message_values returns unescaped text; the escaped form is checked further down on the raw
    // envelope.
    EXPECT_EQ(p["From"], "\"A & B\" <sip:1@x>");
    EXPECT_EQ(p["Transport"], "tls:[::1]:5061");
    EXPECT_EQ(p["Trunk"], "lo");
    EXPECT_NE(e[0].find("&quot;A &amp; B&quot; &lt;sip:1@x&gt;"), std::string::npos);
    std::map<std::string, std::string> s = message_values(e, "GetDialogState");
    EXPECT_EQ(s["SIP-ID"], "id<1>");
    // A codec of -1 is written as it is and not left out.
    EXPECT_EQ(s["Codec"], "-1");
    EXPECT_EQ(s["Privacy"], "true");
    // Here the Trunk element is missing altogether, while GetDialogPolicy above carried one.
    EXPECT_EQ(s.count("Trunk"), 0u);
    EXPECT_EQ(message_names(e[1]), std::vector<std::string>({"GetDialogState"}));
}

TEST_F(DialogSetupTest, SetDialogStateWithoutALeg) {
    log_capture log;
    command("<sns:SetDialogState><CallID>gone@pbx</CallID><StateCode>183</StateCode></sns:SetDialogState>");
    command("<sns:SetDialogState><CallID>gone@pbx</CallID><StateCode>487</StateCode></sns:SetDialogState>");
    // Two commands miss their leg but one line is logged, so just one of the codes 183 and 487 is
    // reported.
    EXPECT_EQ(log.count("Not setting dialog state of non-existing call port (call-id=gone@pbx)"), 1);
}

TEST_F(DialogSetupTest, SetDialogStateOnALegWithoutDialog) {
    command("<sns:StartDialog><CallID>md@pbx</CallID><MediaDestination>ip:127.0.0.1:4000</MediaDestination>"
            "<To>PA</To></sns:StartDialog>");
    // Drops the events of the set-up, so that the next check sees what the 200 causes.
    events();
    command("<sns:SetDialogState><CallID>md@pbx</CallID><StateCode>200</StateCode></sns:SetDialogState>");
    // This leg carries media without a SIP dialog, so an answer code has nobody to go to: no
    // event, and the leg stays.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(used_legs(), 1);
    command("<sns:SetDialogState><CallID>md@pbx</CallID><StateCode>486</StateCode></sns:SetDialogState>");
    std::vector<std::string> e = events();
    std::vector<std::string> names;
    for (const std::string& x : e)
        for (const std::string& n : message_names(x)) names.push_back(n);
    // The refusal does end the leg. The hang-up comes before DialogEND, which is posted when the
    // slot is given up.
    EXPECT_EQ(names, std::vector<std::string>({"DialogHangup", "DialogEND"}));
    EXPECT_EQ(message_values(e, "DialogHangup")["Reason"], "bye");
    EXPECT_EQ(used_legs(), 0);
}

TEST_F(DialogSetupTest, SetDialogStateSetsPlayAndFlagsBeforeTheCode) {
    int slot = allocate_call_port(str("s@peer"), str("lt"));
    call_port& leg = call_ports[slot];
    leg.init(str("s@peer"));
    // No INVITE has come in for this leg, so it gets its route by hand, under the empty tag.
    leg.route_sets[str()].routes.push_back(sip_address(str("<sip:x@127.0.0.1>")));
    // Ring180 and Picture are given values first, since the command below has neither of them and
    // must not change them.
    leg.ring180 = true;
    leg.picture = str("pic");
    command("<sns:SetDialogState><CallID>s@peer</CallID><PlayFile>a.wav</PlayFile><PlayLoop>true</PlayLoop>"
            "<ConfDest>12</ConfDest><AnalyseDTMF>True</AnalyseDTMF><StateCode>1180</StateCode>"
            "<Moderator>true</Moderator></sns:SetDialogState>");
    EXPECT_TRUE(leg.dialog_known);
    EXPECT_EQ(S(leg.play_text), "a.wav");
    EXPECT_TRUE(leg.play_loop);
    EXPECT_EQ(leg.conference_id, 12);
    EXPECT_TRUE(leg.analyse_dtmf);
    EXPECT_TRUE(leg.ring180);            // absent Ring180 keeps it
    EXPECT_EQ(S(leg.picture), "pic");    // empty Picture keeps it
    // 1000 on top of a code is a mark and not part of it: 1180 sets completed_elsewhere and leaves
    // 180.
    EXPECT_EQ(leg.state_code, 180);
    EXPECT_TRUE(leg.completed_elsewhere);
    EXPECT_TRUE(leg.moderator);
    command("<sns:SetDialogState><CallID>0</CallID><StateCode>180</StateCode><Ring180>false</Ring180>"
            "</sns:SetDialogState>");
    EXPECT_FALSE(leg.ring180);
    // Elements differ in what their absence means. Without PlayFile or ConfDest the playing stops
    // and the leg leaves conference 12, so a sender must repeat them to keep them; Ring180 and
    // Picture hold their values.
    EXPECT_TRUE(leg.play_text.empty());  // no PlayFile stops play-out
    EXPECT_EQ(leg.conference_id, 0);
}

TEST_F(DialogSetupTest, SetDialogStateWriter) {
    srv_set_dialog_state(0, str("c<1>"), str("$t/ring.wav"), true, false, false, str(), false, 180, str("Ringing"),
                         str(), false);
    // Differs from the first call in the values that decide on optional elements: a set cache
    // flag, a picture, a moderator and code 183.
    srv_set_dialog_state(0, str("c"), str(), false, false, true, str("3"), true, 183, str(), str("p"), true);
    srv_set_dialog_state(0, str("c"), str(), false, false, false, str(), false, 486, str("Busy"), str(), false);
    std::vector<std::string> cmds = take_srv_queue();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_NE(cmds[0].find("<CallID>c&lt;1&gt;</CallID>"), std::string::npos);
    // Ring180 follows from the code: true for 180, false for 183, and no element for the final 486
    // below.
    EXPECT_NE(cmds[0].find("<StateCode>180</StateCode><Ring180>true</Ring180><StateReason>Ringing"),
              std::string::npos);
    EXPECT_NE(cmds[1].find("<Ring180>false</Ring180>"), std::string::npos);
    // Cache stands before StateCode, and the third command, where it is false, has no such
    // element.
    EXPECT_NE(cmds[1].find("<Cache>true</Cache><StateCode>"), std::string::npos);
    EXPECT_NE(cmds[1].find("<Picture>p</Picture><Moderator>true</Moderator>"), std::string::npos);
    EXPECT_EQ(cmds[2].find("<Ring180>"), std::string::npos);
    EXPECT_EQ(cmds[2].find("<Cache>"), std::string::npos);
    EXPECT_EQ(cmds[2].find("<Picture>"), std::string::npos);
}
