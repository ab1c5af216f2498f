// The response dispatcher and the limits on new calls.
#include "dispatch_fixture.h"

using namespace dispatch_test;

namespace {

// A response to the leg's own request: From carries our tag, To theirs.
message_spec response_to_leg(int status, const char* reason, const char* method, const char* call_id,
                             const char* our_tag, const char* their_tag = "callee") {
    message_spec m;
    m.status = status;
    m.reason = reason;
    m.method = method;
    m.call_id = call_id;
    m.from = std::string("<sip:pbx@pbx.test>;tag=") + our_tag;
    m.to = std::string("<sip:carol@192.0.2.9>;tag=") + their_tag;
    // This is our own Via as the peer would send it back. ResponsesThatMatchNothingAreDropped
    // blanks it to make an otherwise matching response fail.
    m.via = "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-own;rport";
    m.contact = "<sip:carol@192.0.2.9:5080>";
    return m;
}

}  // namespace

TEST_F(DispatchTest, ProvisionalResponsesReachTheLegExceptTrying) {
    int slot = outgoing_leg("out-1", "our1");
    receive(response_to_leg(100, "Trying", "INVITE", "out-1", "our1"));
    // A response handled by the leg leaves an entry in route_sets under the peer's To tag, so an
    // empty map shows that the 100 stopped before the leg.
    EXPECT_TRUE(call_ports[slot].route_sets.empty());
    for (int status : {180, 183}) {
        // Cleared for each status, so the 183 has to store its own entry and cannot pass on the
        // one left by the 180.
        call_ports[slot].route_sets.clear();
        receive(response_to_leg(status, "Ringing", "INVITE", "out-1", "our1"));
        EXPECT_EQ(call_ports[slot].route_sets.count(str("callee")), 1u) << status;
        EXPECT_FALSE(call_ports[slot].is_free());
    }
    // The leg reports each provisional response (not the 100) and stays.
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("<Code>180</Code>"), std::string::npos);
    EXPECT_NE(events[1].find("<Code>183</Code>"), std::string::npos);
    for (const std::string& e : events) {
        EXPECT_NE(e.find("<sns:DialogResponse>"), std::string::npos);
        EXPECT_EQ(e.find("DialogHangup"), std::string::npos);
    }
}

// Which final responses end the leg (DialogHangup with the leg's own
// reason and report, then DialogEND) and which leave it to the leg.
TEST_F(DispatchTest, FinalResponsesThatEndTheLeg) {
    // An INVITE response ends the leg only when it is a failure (300 or 486 here) and the call was
    // not yet connected. For a BYE any final status does, so 481 ends the leg just as 200 does,
    // while 100 and 180 leave it waiting.
    struct {
        const char* name;
        int status;
        const char* method;
        bool connected;
        bool ends;
    } cases[] = {
        {"486 to an unanswered INVITE", 486, "INVITE", false, true},
        {"300 to an unanswered INVITE", 300, "INVITE", false, true},
        {"486 to a re-INVITE of a connected leg", 486, "INVITE", true, false},
        {"200 to an INVITE", 200, "INVITE", false, false},
        {"200 to a BYE", 200, "BYE", true, true},
        {"481 to a BYE", 481, "BYE", true, true},
        {"100 to a BYE", 100, "BYE", true, false},
        {"180 to a BYE", 180, "BYE", true, false},
        {"486 to an INFO", 486, "INFO", true, false},
    };
    for (const auto& c : cases) {
        // Every case uses the same Call-ID and tag, so a leg left by a case that does not end it
        // must go before the next one starts.
        empty_tables();
        take_ctrl_events();
        log_capture log;
        int slot = outgoing_leg("end-1", "our2");
        call_ports[slot].hangup_reason = str("busy");
        // This alone separates the first case from the third: the same 486 ends a leg without a
        // connected time and leaves one that has it.
        if (c.connected) call_ports[slot].connected_time = rtimestamp::now();
        receive(response_to_leg(c.status, "Some Reason", c.method, "end-1", "our2"));
        std::vector<std::string> events = take_ctrl_events();
        EXPECT_EQ(call_ports[slot].is_free(), c.ends) << c.name;
        EXPECT_EQ(count_events(events, "DialogHangup"), c.ends ? 1 : 0) << c.name;
        EXPECT_EQ(count_events(events, "DialogEND"), c.ends ? 1 : 0) << c.name;
        if (!c.ends) continue;
        EXPECT_EQ(element(events, "DialogHangup", "Reason"), "busy") << c.name;
        // The slot is already free here, so its link id must still be the one the hangup event
        // carried.
        EXPECT_EQ(element(events, "DialogHangup", "Call-ID"), std::to_string(call_port_link_id(slot))) << c.name;
        EXPECT_EQ(call_port_map.count(str("end-1")), 0u) << c.name;
        if (std::string(c.method) == "INVITE")
            EXPECT_EQ(log.count("INVITE Response " + std::to_string(c.status) + " Some Reason: Terminate end-1"), 1)
                << c.name;
        else
            EXPECT_EQ(log.count("BYE Response: Terminate end-1"), 1) << c.name;
    }
}

TEST_F(DispatchTest, TrunkRegisterResponsesGoToTheTrunk) {
    log_capture log;
    trunk& t = srvtrunks[str("gw")];
    t.name = str("gw");
    t.call_id = str("trunk-reg");
    // The trunk is found in two steps: the Call-ID gives the name "gw", and the name gives the
    // record in srvtrunks. Both entries are needed.
    trunk::index_callid[str("trunk-reg")] = str("gw");
    // A leg under the same Call-ID must not see it.
    int slot = outgoing_leg("trunk-reg", "our3");
    receive(response_to_leg(401, "Unauthorized", "REGISTER", "trunk-reg", "our3"));
    EXPECT_TRUE(log.contains("Registration on trunk gw () failed. Retry in 60 seconds"));
    EXPECT_FALSE(call_ports[slot].is_free());
    std::string events;
    for (const std::string& e : take_ctrl_events()) events += e;
    EXPECT_NE(events.find("<Trunk>gw</Trunk><Message>401 Unauthorized</Message>"), std::string::npos) << events;
    // "Dialog" begins the names of all the leg events checked in these tests (DialogResponse,
    // DialogHangup, DialogEND), so one search rules them out together.
    EXPECT_EQ(events.find("Dialog"), std::string::npos) << events;

    // Without a trunk record the index entry leads nowhere and the leg
    // gets the response.
    srvtrunks.clear();
    // A 486 to an unanswered INVITE ends a leg, so the freed slot shows that the response got
    // there.
    receive(response_to_leg(486, "Busy Here", "INVITE", "trunk-reg", "our3"));
    EXPECT_TRUE(call_ports[slot].is_free());
}

TEST_F(DispatchTest, ResponsesThatMatchNothingAreDropped) {
    log_capture log;
    int slot = outgoing_leg("drop-1", "our4");
    message_spec no_via = response_to_leg(486, "Busy Here", "INVITE", "drop-1", "our4");
    no_via.via = "";
    receive(no_via);
    EXPECT_FALSE(call_ports[slot].is_free());
    // Each response in this test would end the leg if it matched. This one misses by Call-ID
    // alone, the next by its tags alone.
    receive(response_to_leg(486, "Busy Here", "INVITE", "other-call", "our4"));
    receive(response_to_leg(200, "Ok", "BYE", "drop-1", "not-ours", "nobody"));
    EXPECT_FALSE(call_ports[slot].is_free());

    // A leg index outside the table, or a free slot, is never used.
    for (int index : {-1, 512, 100000, slot + 1}) {
        sip_packet r(B(message_text(response_to_leg(486, "Busy Here", "INVITE", "drop-1", "our4"))));
        // The index is forced by hand and the packet goes straight to travel_backward, which has
        // to turn down a bad index itself even though Call-ID and tag fit the leg.
        r.call_port_index = index;
        travel_backward(r);
    }
    EXPECT_FALSE(call_ports[slot].is_free());
    EXPECT_TRUE(take_ctrl_events().empty());
    EXPECT_TRUE(answers().empty());
}

TEST_F(DispatchTest, InviteRateRing) {
    settings.set(s_max_udp_invite, "10");
    rtimestamp t0 = rtimestamp::from_seconds(1000);
    // A setting of 10 lets 11 calls through, because a call is refused only when more than 10 are
    // already recorded: the 11th finds 10 and passes, the 12th finds 11. Times are passed in, so
    // nothing has to sleep.
    for (int i = 0; i < 11; i++) EXPECT_FALSE(check_invite_rate_at(t0 + rtimestamp::from_ms(i))) << i;
    EXPECT_TRUE(check_invite_rate_at(t0 + rtimestamp::from_ms(20)));
    EXPECT_EQ(invite_rate_size(), 11);   // a refused call is not recorded
    // 999 ms after the first it still counts; after 1000 ms it has gone.
    EXPECT_TRUE(check_invite_rate_at(t0 + rtimestamp::from_ms(999)));
    // The call at 0 ms drops out, leaving the ten from 1 to 10 ms. Ten is not over the limit, so
    // this call passes and the size is 11 again.
    EXPECT_FALSE(check_invite_rate_at(t0 + rtimestamp::from_ms(1000)));
    EXPECT_EQ(invite_rate_size(), 11);
    // Much later everything has aged out.
    EXPECT_FALSE(check_invite_rate_at(t0 + rtimestamp::from_seconds(10)));
    EXPECT_EQ(invite_rate_size(), 1);
}

TEST_F(DispatchTest, InviteRateSettings) {
    rtimestamp t0 = rtimestamp::from_seconds(2000);
    for (const char* off : {"0", "", "many"}) {
        clear_invite_rate();
        settings.set(s_max_udp_invite, off);
        // With the limit off calls are not even recorded, so 300 at one instant, more than the
        // ring could hold, all pass.
        for (int i = 0; i < 300; i++) EXPECT_FALSE(check_invite_rate_at(t0)) << off;
        EXPECT_EQ(invite_rate_size(), 0) << off;
    }
    clear_invite_rate();
    settings.set(s_max_udp_invite, "-3");
    // A negative setting does not mean off: zero recorded calls are already more than -3, so the
    // very first call is refused.
    EXPECT_TRUE(check_invite_rate_at(t0));
    EXPECT_EQ(invite_rate_size(), 0);
    // The ring holds at most 254 calls a second whatever the setting.
    settings.set(s_max_udp_invite, "100000");
    // The ring is still empty after the refusal above. All calls share one instant, so none ages
    // out and the 255th is refused by the ring's size, far below the setting.
    for (int i = 0; i < 254; i++) EXPECT_FALSE(check_invite_rate_at(t0)) << i;
    EXPECT_TRUE(check_invite_rate_at(t0));
    EXPECT_EQ(invite_rate_size(), 254);
}

TEST_F(DispatchTest, CpuLimitSettings) {
    log_capture log;
    struct {
        const char* limit;
        int load;
        bool refused;
    } cases[] = {
        {"50", 50, false}, {"50", 51, true}, {"50", 100, true}, {"0", 100, false}, {"100", 100, false},
        {"", 100, false},  {"99", 100, true}, {"1", 2, true},   {"-5", 100, false}, {"abc", 100, false},
    };
    // The load must be above the limit to refuse: 50 passes at 50 and 51 does not. Zero, negative,
    // empty and non-numeric limits switch the check off, and a load of 100 cannot exceed a limit
    // of 100.
    for (const auto& c : cases) {
        settings.set(s_performance_limit, c.limit);
        fake_load() = c.load;
        take_ctrl_events();
        EXPECT_EQ(check_cpu_limit(), c.refused) << c.limit << " " << c.load;
        // Every refusal sends its own mail, even directly after another one, as the loads 51 and
        // 100 against the limit 50 show.
        EXPECT_EQ(count_events(take_ctrl_events(), "AdminEmail"), c.refused ? 1 : 0) << c.limit << " " << c.load;
    }
    EXPECT_TRUE(log.contains("CPU limit exceeded, rejecting incoming call"));
}
