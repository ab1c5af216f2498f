// The dialog progress events: the writers' exact texts and element order,
// peer texts that read back unchanged, and the call-control handlers that
// hand each event to the call objects. TAPI, which reaches CTI through the
// frame's wiring, is tests/cti/tapi_event_test.cpp's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "config/table.h"
#include "link/dialog_events.h"
#include "link/event_records.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link_test_util.h"

using namespace link_test;

namespace {

// Empties the control queue and gives the text inside the body of its one envelope. Calling it
// after each writer therefore also clears the way for the next.
std::string only_body() {
    std::vector<std::string> e = take_ctrl_queue();
    EXPECT_EQ(e.size(), 1u);
    // The size check above reports a failure but does not stop the function, so an empty queue has
    // to be caught before e[0] is read.
    if (e.empty()) return std::string();
    // The 10 is the length of "<env:Body>", so the cut starts right behind the tag.
    size_t a = e[0].find("<env:Body>") + 10;
    return e[0].substr(a, e[0].rfind("</env:Body>") - a);
}

// What the observer saw, as one text per call.
std::vector<std::string> seen;

// Every value is followed by a bar, also an empty one, so a missing text stays visible: "eof", "2"
// and "" give "eof|2||".
std::string fields(std::initializer_list<std::string> values) {
    std::string out;
    for (const std::string& v : values) out += v + "|";
    return out;
}

// Each callback adds one text to seen, led by the name of the event. The order in seen is thus the
// order of the calls, and a wrong callback shows in the first field.
dialog_event_observer recording_observer() {
    dialog_event_observer o;
    o.response = [](const dialog_response_event& e) {
        seen.push_back(fields({"response", S(e.call_id), std::to_string(e.code), S(e.explanation),
                               std::to_string(e.cseq), S(e.method), S(e.state), S(e.redirect),
                               e.has_sdp ? "sdp" : "nosdp"}));
    };
    o.hangup = [](const dialog_hangup_event& e) {
        seen.push_back(fields({"hangup", S(e.call_id), S(e.reason), S(e.report)}));
    };
    o.eof = [](const dialog_eof_event& e) { seen.push_back(fields({"eof", S(e.call_id), S(e.file)})); };
    o.dtmf = [](const dialog_dtmf_event& e) { seen.push_back(fields({"dtmf", S(e.call_id), S(e.dtmf)})); };
    o.timeout = [](const dialog_timeout_event& e) {
        seen.push_back(fields({"timeout", S(e.call_id), S(e.arg1), S(e.arg2)}));
    };
    o.hold = [](const dialog_hold_event& e) { seen.push_back(fields({"hold", S(e.call_id), S(e.state)})); };
    o.refer = [](const dialog_refer_event& e) {
        seen.push_back(fields({"refer", S(e.call_id), S(e.refer_to), S(e.referred_by), S(e.user_agent)}));
    };
    // Unlike most of the events above, this one and set_cmc are given the number of a call object
    // instead of a Call-ID text.
    o.terminate = [](int cobj, int code, const str& reason) {
        seen.push_back(fields({"terminate", std::to_string(cobj), std::to_string(code), S(reason)}));
    };
    o.set_cmc = [](int cobj, const str& cmc) { seen.push_back(fields({"cmc", std::to_string(cobj), S(cmc)})); };
    o.set_recording = [](const str& id, const str& state) { seen.push_back(fields({"rec", S(id), S(state)})); };
    return o;
}

// Everything queued so far goes through the call-control dispatcher.
void deliver() {
    // Taking the queue empties it, so a second delivery in the same test hands on only what was
    // written since the first.
    for (const std::string& e : take_ctrl_queue()) dispatch_ctrl_soap(B(e));
}

// Puts the recording observer in place for one test and starts it with empty queues and an empty
// seen.
class DialogEvents : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        clear_queues();
        seen.clear();
        // Installing an observer returns the one before it. It is kept so that TearDown can put it
        // back; otherwise later tests would go on writing into seen.
        old = set_dialog_event_observer(recording_observer());
    }
    void TearDown() override {
        set_dialog_event_observer(old);
        clear_queues();
        seen.clear();
    }
    dialog_event_observer old;
};

}  // namespace

TEST_F(DialogEvents, WritersInTheirOrder) {
    // The whole body is compared as text, so element order counts, and an empty value must still
    // be written as an open and a close tag. The address cases also pin the escaping:
    // "<sip:7@pbx>" goes out with &lt; and &gt;.
    struct {
        void (*write)();
        const char* body;
    } cases[] = {
        {[] { ctrl_dialog_response(3, 180, str("Ringing"), 101, str("INVITE"), str("sendrecv"), str(), true); },
         "<sns:DialogResponse><Call-ID>3</Call-ID><CSeq>101</CSeq><Code>180</Code><Method>INVITE</Method>"
         "<State>sendrecv</State><Redirect></Redirect><Explanation>Ringing</Explanation><HasSdp>true</HasSdp>"
         "</sns:DialogResponse>"},
        {[] { ctrl_dialog_eof(511, str("a.wav b.wav")); },
         "<sns:DialogEOF><Call-ID>511</Call-ID><File>a.wav b.wav</File></sns:DialogEOF>"},
        {[] { ctrl_dialog_dtmf(0, str("#")); }, "<sns:DialogDTMF><Call-ID>0</Call-ID><DTMF>#</DTMF></sns:DialogDTMF>"},
        {[] { ctrl_dialog_end(9); }, "<sns:DialogEND><Call-ID>9</Call-ID></sns:DialogEND>"},
        {[] { ctrl_dialog_timout_report(4, str("prompt"), str()); },
         "<sns:DialogTimoutReport><Call-ID>4</Call-ID><Arg1>prompt</Arg1><Arg2></Arg2></sns:DialogTimoutReport>"},
        {[] { ctrl_dialog_hold(4, str("inactive")); },
         "<sns:DialogHold><Call-ID>4</Call-ID><State>inactive</State></sns:DialogHold>"},
        {[] { ctrl_dialog_rec(4, str("on")); }, "<sns:DialogRec><Call-ID>4</Call-ID><State>on</State></sns:DialogRec>"},
        {[] { ctrl_cmc(4, str("77")); }, "<sns:CMC><Call-ID>4</Call-ID><Cmc>77</Cmc></sns:CMC>"},
        {[] { ctrl_dialog_refer(4, str("<sip:7@pbx>"), str(), str("ua")); },
         "<sns:DialogRefer><Call-ID>4</Call-ID><ReferTo>&lt;sip:7@pbx&gt;</ReferTo><ReferredBy></ReferredBy>"
         "<UserAgent>ua</UserAgent></sns:DialogRefer>"},
        {[] { ctrl_dialog_response(1, 302, str("Moved"), 7, str("INVITE"), str("sendrecv"), str("<sip:x@y>"), false); },
         "<sns:DialogResponse><Call-ID>1</Call-ID><CSeq>7</CSeq><Code>302</Code><Method>INVITE</Method>"
         "<State>sendrecv</State><Redirect>&lt;sip:x@y&gt;</Redirect><Explanation>Moved</Explanation>"
         "<HasSdp>false</HasSdp></sns:DialogResponse>"},
    };
    for (auto& c : cases) {
        c.write();
        EXPECT_EQ(only_body(), c.body);
    }
}

TEST_F(DialogEvents, PeerTextsReadBackUnchanged) {
    // The text closes an element and brings a complete DialogEND of its own. It also holds
    // "&amp;", which must come back as these five characters and not as a bare ampersand, so
    // escaping and reading have to be exact opposites.
    const std::string hostile = "</State><sns:DialogEND><Call-ID>1</Call-ID></sns:DialogEND>&amp;'\"";
    str h = B(hostile);
    // The CSeq is above 2147483647, the largest signed 32-bit number, so it would come back
    // changed if any step on the way held it as a signed int.
    ctrl_dialog_response(2, 200, h, 4000000000u, h, h, h, true);
    ctrl_dialog_hold(2, h);
    ctrl_dialog_rec(2, h);
    ctrl_cmc(2, h);
    ctrl_dialog_refer(2, h, h, h);
    ctrl_dialog_timout_report(2, h, h);
    ctrl_dialog_eof(2, h);
    std::vector<std::string> e = take_ctrl_queue();
    ASSERT_EQ(e.size(), 7u);
    // Seven writers gave seven envelopes, and each must hold exactly one message; a second name
    // would mean that the peer text had been read as markup.
    for (const std::string& envelope : e) EXPECT_EQ(message_names(envelope).size(), 1u);
    EXPECT_EQ(count_messages(e, "DialogEND"), 0);
    // The queue was already emptied into e for the checks above, so the envelopes are handed to
    // the dispatcher from there.
    for (const std::string& envelope : e) dispatch_ctrl_soap(B(envelope));
    // CMC reaches the call objects only for a leg with a call object.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], fields({"response", "2", "200", hostile, "4000000000", hostile, hostile, hostile, "sdp"}));
    EXPECT_EQ(seen[1], fields({"hold", "2", hostile}));
    EXPECT_EQ(seen[2], fields({"rec", "2", hostile}));
    EXPECT_EQ(seen[3], fields({"refer", "2", hostile, hostile, hostile}));
    EXPECT_EQ(seen[4], fields({"timeout", "2", hostile, hostile}));
    EXPECT_EQ(seen[5], fields({"eof", "2", hostile}));
}

TEST_F(DialogEvents, HandlersHandOnEveryEvent) {
    // The report ends in a carriage return and line feed, and both must survive the way through
    // the envelope.
    ctrl_dialog_hangup(5, str("nomedia"), str("VQSessionReport: CallTerm\r\n"));
    ctrl_dialog_dtmf(5, str("F"));
    ctrl_dialog_response(5, 183, str("Session Progress"), 1, str("INVITE"), str("recvonly"), str(), false);
    deliver();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], fields({"hangup", "5", "nomedia", "VQSessionReport: CallTerm\r\n"}));
    EXPECT_EQ(seen[1], fields({"dtmf", "5", "F"}));
    EXPECT_EQ(seen[2], fields({"response", "5", "183", "Session Progress", "1", "INVITE", "recvonly", "", "nosdp"}));
    // Missing elements leave the fields empty, 0 or false; HasSdp only for
    // exactly "true".
    seen.clear();
    // Built by hand, since the writer puts out all its elements. The code "x" is no number and
    // reads as 0, and "TRUE" in capitals does not count as true.
    dispatch_ctrl_soap(make_ctrl_envelope(str("<sns:DialogResponse><HasSdp>TRUE</HasSdp><Code>x</Code>"
                                              "</sns:DialogResponse>")));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], fields({"response", "", "0", "", "0", "", "", "", "nosdp"}));
}

TEST_F(DialogEvents, DialogEndTerminatesTheCallOfARowThatStillNamesOne) {
    // Two legs that differ in their ref: 31 names a call object, 0 stands for none. The ids 12 and
    // 13 are what the events carry.
    int with_call = legs.create_row(false);
    legs.set(with_call, str("id"), str("12"), false, false);
    legs.set(with_call, str("ref"), str("31"), false, false);
    int without_call = legs.create_row(false);
    legs.set(without_call, str("id"), str("13"), false, false);
    legs.set(without_call, str("ref"), str("0"), false, false);
    log_capture log;
    // Only the first of the three may end a call: 12 leads to call object 31, 13 has ref 0, and 14
    // finds no row.
    ctrl_dialog_end(12);
    ctrl_dialog_end(13);
    ctrl_dialog_end(14);   // no row
    deliver();
    ASSERT_EQ(seen.size(), 1u);
    // The observer gets 31, the ref of the row, while the log line below names 12, the leg's id.
    EXPECT_EQ(seen[0], fields({"terminate", "31", "486", "Busy Here"}));
    EXPECT_EQ(log.count("Terminating call 12"), 1);
    EXPECT_FALSE(log.contains("Terminating call 13"));
    // CMC goes to the call object of the row.
    seen.clear();
    ctrl_cmc(12, str("4711"));
    // Leg 13 has a row but no call object, so its code is dropped and seen stays at one entry.
    ctrl_cmc(13, str("4712"));
    deliver();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], fields({"cmc", "31", "4711"}));
    // TearDown clears the queues and seen but no table rows, so the test removes the two it made.
    legs.delete_row(with_call);
    legs.delete_row(without_call);
}

TEST_F(DialogEvents, RecordingIsLoggedAndHandedOn) {
    log_capture log;
    ctrl_dialog_rec(6, str("on"));
    // The state is not checked against a list of known words: "maybe" is logged and handed on just
    // like "on".
    ctrl_dialog_rec(6, str("maybe"));
    deliver();
    EXPECT_EQ(log.count("Turn recording on"), 1);
    EXPECT_EQ(log.count("Turn recording maybe"), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], fields({"rec", "6", "on"}));
}
