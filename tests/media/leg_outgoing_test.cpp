// A leg as requester: completing its requests (privacy styles, charging
// vector, route sets, Contact, credentials, bookkeeping), the route sets and
// the trunk binding, the INVITE, the responses to it, ACK, CANCEL, PRACK
// and BYE, the end of a leg and its SIP timing metrics.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_incoming.h"
#include "media/leg_timeout.h"
#include "config/ringtone_entries.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/pending_packet.h"
#include "core/server_lock.h"
#include "sipserver/trunk.h"

using namespace link_test;

namespace {

// Every test reads the leg's output from here. Positions such as sent[0] count from the last
// clear, which is done by empty(), by send() or by the test itself.
std::vector<sip_packet> sent;
void capture(const sip_packet& p) { sent.push_back(p); }

// Keeps the packet's own order and any duplicates, so a comparison also checks the order in which
// the leg added its headers.
std::vector<std::string> header_names(const sip_packet& p) {
    std::vector<std::string> out;
    for (const sip_header& h : p.headers) out.push_back(S(h.name));
    return out;
}

std::string header(const sip_packet& p, const str& name) { return S(p.get_header(name)); }

// Prints only the URI of each Route entry. A parameter such as lr shows up because it stands
// inside the angle brackets and so belongs to the URI.
std::vector<std::string> routes_of(const sip_packet& p) {
    std::vector<std::string> out;
    for (const sip_address& a : p.route) out.push_back(S(a.uri().print()));
    return out;
}

// A response to the leg's request as the SIP server hands it on.
sip_packet response(int slot, int status, const char* reason, unsigned cseq, const char* method, const char* to_tag,
                    const std::string& extra = std::string()) {
    // The packet is parsed from text, so it has the fields a received response would have. An
    // empty to_tag leaves the tag out of To. The extra headers go in as they are before
    // Content-Length, so each of them must bring its own line end.
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason +
                       "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-x\r\n"
                       "From: <sip:100@pbx.test>;tag=ltag\r\n"
                       "To: <sip:200@192.0.2.9>" +
                       (to_tag[0] ? std::string(";tag=") + to_tag : std::string()) +
                       "\r\nCall-ID: out-1@pbx\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra +
                       "Content-Length: 0\r\n\r\n";
    sip_packet p(B(text));
    // The slot is not part of the SIP text, so it has to be set by hand.
    p.call_port_index = slot;
    return p;
}

// Gives each test an empty leg table and catches outgoing packets in a vector instead of letting
// them reach the network. The legs, trunks, queues and settings are global, so SetUp and TearDown
// bracket each test with the server lock and a cleanup.
class LegOutgoing : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the leg table is touched and released as the last step of TearDown, so the
        // cleanup at both ends runs under the lock too.
        srv_run_mutex.lock();
        empty();
        old_sender = set_leg_sender(capture);
        // The base value for the ring time. A leg's INVITE timeout is this value plus 32 seconds,
        // so 60 gives the 92 checked further down. Setting it here also undoes what an earlier
        // test chose.
        set_setting(s_max_ring_duration, str("60"), false);
    }
    void TearDown() override {
        empty();
        set_leg_sender(old_sender);
        srvtrunks.clear();
        srv_run_mutex.unlock();
    }
    // Also called inside the tests that loop over cases, so that each case starts with a fresh
    // leg. The trunks are not cleared here, only in TearDown, so a loop that uses a trunk must
    // reset its counters itself.
    static void empty() {
        for (int i = 0; i < call_port_count; i++)
            if (!call_ports[i].is_free()) release_call_port(i);
        // The packets and queues are cleared after the legs are released, so whatever a release
        // sends or queues is dropped as well.
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        sent.clear();
        clear_queues();
    }
    // An outgoing leg with its parties and the route StartDialog gives.
    int make_leg(const char* target = "<sip:200@192.0.2.9:5070>") {
        // The Call-ID and local tag are the ones response() writes into its text, so the responses
        // fit this leg.
        int slot = allocate_call_port(str("out-1@pbx"), str("ltag"));
        call_port& leg = call_ports[slot];
        leg.init(str("out-1@pbx"));
        leg.local_party = sip_address(str("<sip:100@pbx.test>;tag=ltag"));
        leg.remote_party = sip_address(str("<sip:200@192.0.2.9>"));
        // The empty key holds the route set for requests whose To has no tag yet. Once the peer
        // has given a tag, the set is looked up under that tag.
        leg.route_sets[str()].routes = {sip_address(str(target))};
        // Works out the INVITE timeout and the contact URI even without a trunk. The ring time is
        // read at this point, so a test that wants another one must set it before make_leg or call
        // set_trunk again.
        leg.set_trunk(str());
        return slot;
    }
    // The tag chooses the route set: empty for a request that starts a dialog, "rtag" for one
    // inside it. It is set on a copy, so the leg's own remote party stays as it was.
    sip_packet options(int slot, const char* to_tag = "") {
        call_port& leg = call_ports[slot];
        sip_address to = leg.remote_party;
        to.set_tag(str(to_tag));
        return sip_packet(m_options, leg.local_party, to, leg.call_id, m_options);
    }
    // Sends a request through the leg and returns what went out (empty
    // packet when nothing did).
    sip_packet send(int slot, sip_packet request) {
        // Without this, a request that the leg refuses to send would return the packet of an
        // earlier call.
        sent.clear();
        call_ports[slot].send_request(request);
        // Callers recognise the "nothing went out" result by its empty Call-ID.
        return sent.empty() ? sip_packet() : sent.back();
    }
    // Put back in TearDown, so no later test outside this fixture sends into the vector.
    leg_sender old_sender = nullptr;
};

}  // namespace

// The style decides where the identity goes. "rpi" and "TRUE" put it in From and the local party
// in Remote-Party-ID, "false" adds no identity header, "nohide" and "rfc3325" use
// P-Preferred-Identity, and the empty style uses P-Asserted-Identity. Only "false" and the empty
// style make From anonymous when privacy is on. The local tag stays in From in each case, because
// the dialog is matched by it.
TEST_F(LegOutgoing, PrivacyStyles) {
    struct {
        const char* style;
        const char* identity;
        bool privacy;
        const char* from;                  // printed From that goes out
        std::vector<std::string> headers;  // "Name: value" of the identity headers
    } cases[] = {
        {"rpi", "<sip:999@id.test>", true, "<sip:999@id.test>;tag=ltag",
         {"Remote-Party-ID: <sip:100@pbx.test>;party=calling;screen=yes;privacy=full"}},
        {"TRUE", "<sip:999@id.test>", false, "<sip:999@id.test>;tag=ltag",
         {"Remote-Party-ID: <sip:100@pbx.test>;party=calling;screen=yes"}},
        {"rpi", "", true, "<sip:100@pbx.test>;tag=ltag", {}},
        {"nohide", "<sip:999@id.test>", true, "<sip:100@pbx.test>;tag=ltag",
         {"P-Preferred-Identity: <sip:999@id.test>", "Privacy: id"}},
        {"false", "", true, "\"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=ltag", {}},
        {"false", "<sip:999@id.test>", false, "<sip:999@id.test>;tag=ltag", {}},
        {"rfc3325", "<sip:999@id.test>", false, "<sip:100@pbx.test>;tag=ltag",
         {"P-Preferred-Identity: <sip:999@id.test>"}},
        {"", "<sip:999@id.test>", true, "\"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=ltag",
         {"P-Asserted-Identity: <sip:999@id.test>", "Privacy: id"}},
        {"other", "", false, "<sip:100@pbx.test>;tag=ltag", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + c.identity);
        empty();
        int slot = make_leg();
        call_port& leg = call_ports[slot];
        leg.privacy_style = str(c.style);
        leg.identity = str(c.identity);
        leg.privacy = c.privacy;
        sip_packet out = send(slot, options(slot));
        // Stops here if the leg sent nothing, since the checks below would then compare an empty
        // packet.
        ASSERT_FALSE(out.call_id.empty());
        EXPECT_EQ(S(out.from.print()), c.from);
        std::vector<std::string> got;
        // The charging vector does not depend on the style and has its own test, so it is left out
        // of the comparison.
        for (const sip_header& h : out.headers)
            if (h.name != c_charging_vector) got.push_back(S(h.name) + ": " + S(h.value));
        EXPECT_EQ(got, c.headers);
    }
}

TEST_F(LegOutgoing, ChargingVectorOnlyWithBothValues) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.icid_value = str("abc123");
    // With only the first value set, the header is missing entirely rather than sent half filled.
    EXPECT_EQ(header(send(slot, options(slot)), c_charging_vector), "");
    leg.orig_ioi = str("carrier.example");
    // The address placeholder in braces leaves the leg unreplaced, as the ones in Contact do.
    EXPECT_EQ(header(send(slot, options(slot)), c_charging_vector),
              "icid-value=abc123;icid-generated-at={x-pre-adr};orig-ioi=carrier.example");
}

TEST_F(LegOutgoing, LooseAndStrictRouting) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.outbound_proxy = str("sip:ob.example");
    // Loose: request URI the target, Route the proxy, to the outbound proxy.
    leg.route_sets[str()].routes = {sip_address(str("<sip:proxy.example;lr>")),
                                    sip_address(str("<sip:200@192.0.2.9:5070>"))};
    // The first hop carries lr, so the last entry of the set becomes the request URI and the rest
    // stays in Route.
    sip_packet out = send(slot, options(slot));
    EXPECT_EQ(S(out.request_uri.print()), "sip:200@192.0.2.9:5070");
    EXPECT_EQ(routes_of(out), std::vector<std::string>{"sip:proxy.example;lr"});
    EXPECT_FALSE(out.strict_route);
    EXPECT_EQ(S(out.outbound_proxy), "sip:ob.example");
    // The packet carries the slot of its leg.
    EXPECT_EQ(out.call_port_index, slot);
    // Strict: request URI the proxy, Route the target.
    leg.route_sets[str()].routes = {sip_address(str("<sip:proxy.example>")),
                                    sip_address(str("<sip:200@192.0.2.9:5070>"))};
    // Without lr on the first hop the roles swap: the proxy moves into the request URI and the
    // target travels as the last Route entry.
    out = send(slot, options(slot));
    EXPECT_EQ(S(out.request_uri.print()), "sip:proxy.example");
    EXPECT_EQ(routes_of(out), std::vector<std::string>{"sip:200@192.0.2.9:5070"});
    EXPECT_TRUE(out.strict_route);
    // Inside the dialog the outbound proxy applies only to a flow.
    leg.route_sets[str("rtag")].routes = {sip_address(str("<sip:200@192.0.2.9:5072>"))};
    // This set has a single entry, which becomes the request URI, so no Route is left over.
    out = send(slot, options(slot, "rtag"));
    EXPECT_EQ(S(out.request_uri.print()), "sip:200@192.0.2.9:5072");
    EXPECT_TRUE(out.route.empty());
    EXPECT_EQ(S(out.outbound_proxy), "");
    // The same request inside the dialog now gets the outbound proxy, because the leg is tied to a
    // flow.
    leg.flow_bound = 1;
    EXPECT_EQ(S(send(slot, options(slot, "rtag")).outbound_proxy), "sip:ob.example");
}

TEST_F(LegOutgoing, NothingGoesWithoutARouteSet) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    // No set is stored under this tag, and an OPTIONS has no fallback, so it is dropped.
    EXPECT_TRUE(send(slot, options(slot, "unknown")).call_id.empty());
    // An ACK falls back to the set of the empty key (and counts as
    // dialog-initiating: the outbound proxy applies).
    leg.outbound_proxy = str("sip:ob.example");
    sip_address to = leg.remote_party;
    to.set_tag(str("unknown"));
    // Uses the same unknown tag as the OPTIONS above, so the method alone makes the difference.
    sip_packet ack = send(slot, sip_packet(m_ack, leg.local_party, to, leg.call_id, m_ack));
    EXPECT_EQ(S(ack.request_uri.print()), "sip:200@192.0.2.9:5070");
    EXPECT_EQ(S(ack.outbound_proxy), "sip:ob.example");
    // An empty list sends nothing either.
    leg.route_sets[str()].routes.clear();
    EXPECT_TRUE(send(slot, options(slot)).call_id.empty());
    // Covers all the sends above: a request that was not sent is not kept as open, and neither is
    // the ACK that did go out.
    EXPECT_TRUE(leg.last_request_sent.call_id.empty());
}

TEST_F(LegOutgoing, ContactUser) {
    struct {
        const char* credential_user;
        const char* contact;
    } cases[] = {
        {"", "<sip:100@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"},
        {"alice", "<sip:alice@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"},
        {"alice@pbx.test", "<sip:100@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"},
    };
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    for (auto& c : cases) {
        leg.credential_user = str(c.credential_user);
        sip_packet out = send(slot, options(slot));
        ASSERT_EQ(out.contact.size(), 1u);
        EXPECT_EQ(S(out.contact[0].print()), c.contact);
        EXPECT_EQ(S(out.auth_user), c.credential_user);
    }
    // Stands in for an open INVITE, so that the CANCEL can be sent without one going out first.
    leg.invite_pending = 1;
    sent.clear();
    leg.send_cancel();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].contact.empty());
}

// The leg answers a challenge it has stored: each further request carries credentials with the
// nonce count raised by one.
TEST_F(LegOutgoing, CredentialsFromTheStoredChallenge) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    // Without a stored challenge the request goes out without credentials.
    EXPECT_EQ(header(send(slot, options(slot)), c_authorization), "");
    leg.digest.qop = str("auth");
    leg.digest.realm = str("carrier");
    leg.digest.nonce = str("n1");
    leg.digest.user = str("acct");
    leg.digest.password = str("secret");
    // Names the header the credentials go into, so the checks below look at Proxy-Authorization
    // and not at Authorization.
    leg.digest.header = c_proxy_authorization;
    // The count goes on from where the leg's start value left it.
    auto nc = [&](int step) {
        char text[16];
        snprintf(text, sizeof text, "nc=%08x", leg.digest.nc + step);
        return std::string(text);
    };
    // All three texts must be built before the first send, because each send raises the count they
    // are derived from.
    std::string expect_first = nc(1), expect_second = nc(2), expect_third = nc(3);
    std::string first = header(send(slot, options(slot)), c_proxy_authorization);
    EXPECT_NE(first.find("nonce=\"n1\""), std::string::npos) << first;
    EXPECT_NE(first.find(expect_first), std::string::npos) << first;
    std::string second = header(send(slot, options(slot)), c_proxy_authorization);
    EXPECT_NE(second.find(expect_second), std::string::npos) << second;
    // A nextnonce replaces the nonce; the count goes on.
    sip_packet ok = response(slot, 200, "OK", 5, "OPTIONS", "rtag", "Authentication-Info: qop=auth, nextnonce=\"n2\"\r\n");
    leg.receive_response(ok);
    std::string third = header(send(slot, options(slot)), c_proxy_authorization);
    EXPECT_NE(third.find("nonce=\"n2\""), std::string::npos) << third;
    EXPECT_NE(third.find(expect_third), std::string::npos) << third;
    // The password goes into the digest only and must not appear in the header.
    EXPECT_EQ(third.find("secret"), std::string::npos);
}

TEST_F(LegOutgoing, OpenRequestsAreKeptAndClosedByMethod) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    log_capture log;
    send(slot, options(slot));
    send(slot, options(slot));
    // The first OPTIONS finds nothing open and logs nothing. The second finds the first still
    // unanswered, hence exactly one message.
    EXPECT_EQ(log.count("Call out-1@pbx: Last request not finished"), 1);
    // The CSeq number is not taken from the request that went out, so it is the method that closes
    // the request.
    sip_packet ok = response(slot, 200, "OK", 5, "OPTIONS", "rtag");
    leg.receive_response(ok);
    EXPECT_TRUE(leg.last_request_sent.call_id.empty());
    EXPECT_EQ(log.count("Call out-1@pbx: Clear last request"), 1);
    // Nothing is open any more and no INFO was sent, so this response is only logged.
    sip_packet stray = response(slot, 200, "OK", 6, "INFO", "rtag");
    leg.receive_response(stray);
    EXPECT_EQ(log.count("Call out-1@pbx: Response does not correspond to open request"), 1);
}

// A provisional response gives a route set that may still be replaced. The one from the 200 is
// final, so a 183 that arrives late must not redirect the dialog's requests.
TEST_F(LegOutgoing, RouteSetOfThe200ReplacesThe180sAndStays) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    sip_packet r180 = response(slot, 180, "Ringing", 1, "INVITE", "rtag",
                               "Record-Route: <sip:a.example;lr>\r\nContact: <sip:200@192.0.2.9:5071>\r\n");
    leg.store_route_set(r180);
    EXPECT_FALSE(leg.route_sets[str("rtag")].fixed);
    // Record-Route is read backwards for a requester: b, c in the header become the hops c, b, and
    // the Contact follows as the last entry.
    sip_packet r200 = response(slot, 200, "OK", 1, "INVITE", "rtag",
                               "Record-Route: <sip:b.example;lr>, <sip:c.example;lr>\r\n"
                               "Contact: <sip:200@192.0.2.9:5073>\r\n");
    leg.store_route_set(r200);
    sip_packet r183 = response(slot, 183, "Progress", 1, "INVITE", "rtag",
                               "Record-Route: <sip:d.example;lr>\r\nContact: <sip:200@192.0.2.9:5074>\r\n");
    leg.store_route_set(r183);
    const route_set& set = leg.route_sets[str("rtag")];
    EXPECT_TRUE(set.fixed);
    std::vector<std::string> hops;
    for (const sip_address& a : set.routes) hops.push_back(S(a.uri().print()));
    EXPECT_EQ(hops, (std::vector<std::string>{"sip:c.example;lr", "sip:b.example;lr", "sip:200@192.0.2.9:5073"}));
    // Responses of 300 and more and messages without Contact change nothing.
    sip_packet r486 = response(slot, 486, "Busy", 1, "INVITE", "other", "Contact: <sip:x@192.0.2.1>\r\n");
    leg.store_route_set(r486);
    // Uses count() because the index operator would create the entry whose absence is checked.
    EXPECT_EQ(leg.route_sets.count(str("other")), 0u);
    // The BYE of the dialog uses the 200's set.
    leg.remote_party.set_tag(str("rtag"));
    // The first hop c is a loose router, so the Contact of the 200 becomes the request URI and c,
    // b remain as Route.
    leg.send_bye(str("rtag"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(S(sent[0].request_uri.print()), "sip:200@192.0.2.9:5073");
    EXPECT_EQ(routes_of(sent[0]), (std::vector<std::string>{"sip:c.example;lr", "sip:b.example;lr"}));
}

// Binding a leg to a trunk copies the trunk's values into the leg. The steps build on each other:
// the later ones show which values survive a change of trunk name.
TEST_F(LegOutgoing, TrunkBinding) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    set_setting(s_max_ring_duration, str("45"), false);
    // 45 seconds of ringing plus 32 give the 77 checked next. The timeout changes only because
    // set_trunk runs again.
    leg.set_trunk(str());
    EXPECT_EQ(leg.invite_timeout, 77u);
    EXPECT_EQ(S(leg.contact_uri.print()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    trunk& t = srvtrunks[str("7")];
    t.name = str("7");
    t.icid_value = str("icid-7");
    t.first_domain = str("carrier.example");
    t.analog_trunk = true;
    t.dtmf = true;
    // The length is given because the address contains a zero byte, at which a plain C string
    // would end.
    t.mapped_address = ip_address(str("\xc0\x00\x02\x05", 4), 5062);
    // The trunk's first domain becomes orig_ioi, analog_trunk switches on the tone detection, dtmf
    // the conversion to RFC 4733, and the mapped address replaces the placeholders in the contact
    // URI.
    leg.set_trunk(str("7"));
    EXPECT_EQ(S(leg.trunk_name), "7");
    EXPECT_EQ(S(leg.icid_value), "icid-7");
    EXPECT_EQ(S(leg.orig_ioi), "carrier.example");
    EXPECT_EQ(leg.tone_detection, 1);
    EXPECT_EQ(leg.dtmf_to_rfc4733, 1);
    EXPECT_EQ(S(leg.contact_uri.print()), "sip:192.0.2.5:5062;transport=udp");
    // An unknown trunk changes nothing but the name.
    leg.set_trunk(str("nosuch"));
    EXPECT_EQ(S(leg.icid_value), "icid-7");
    EXPECT_EQ(S(leg.contact_uri.print()), "sip:192.0.2.5:5062;transport=udp");
    // The loopback trunk uses the contact address it has.
    leg.set_trunk(str("lo"));
    EXPECT_EQ(S(leg.contact_uri.print()), "sip:192.0.2.5:5062;transport=udp");
    // With no address left, the contact URI falls back to the placeholders, as for a leg without a
    // trunk.
    leg.contact_address = ip_address();
    leg.set_trunk(str("lo"));
    EXPECT_EQ(S(leg.contact_uri.print()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
}

TEST_F(LegOutgoing, InviteHeadersInOrderAndTheRingTimer) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    // The ringtone table is global, so it is kept here and put back once the INVITE has been built
    // and checked.
    auto saved = ringtone_entries.get();
    load_ringtones(str("<ringtones><tone name=\"internal\"><vendor>&lt;http://127.0.0.1/Bellcore-dr2&gt;</vendor>"
                       "</tone></ringtones>"));
    // This is the name of a tone, not a header value. It is looked up in the table just loaded,
    // which supplies the Alert-Info.
    leg.alert_info = str("internal");
    leg.diversion = str("<sip:300@pbx.test>;reason=unconditional");
    leg.related_call_id = str("other@pbx");
    leg.picture = str("http://pbx.test/p.jpg");
    leg.identity = str("<sip:999@id.test>");
    // Both values are needed, or the P-Charging-Vector at the end of the expected list would be
    // missing.
    leg.icid_value = str("i");
    leg.orig_ioi = str("o");
    leg.send_invite();
    ASSERT_EQ(sent.size(), 1u);
    const sip_packet& invite = sent[0];
    // Compares the whole list, so an extra header or a changed order fails as well. There is no
    // Privacy header because the leg does not ask for privacy.
    EXPECT_EQ(header_names(invite),
              (std::vector<std::string>{"Supported", "Allow-Events", "Allow", "Accept", "User-Agent", "Alert-Info",
                                        "Diversion", "Related-Call-ID", "Call-Info", "P-Asserted-Identity",
                                        "P-Charging-Vector"}));
    EXPECT_EQ(header(invite, c_supported), "100rel, replaces, norefersub");
    ringtone_entries.set(*saved);
    EXPECT_EQ(header(invite, c_call_info), "<http://pbx.test/p.jpg>;purpose=icon");
    EXPECT_EQ(S(invite.content_type), "application/sdp");
    EXPECT_EQ(invite.sdps.size(), 1u);
    // The 60 seconds of ringing plus 32. The value moves from the leg to the packet, which is why
    // the leg's own field is 0 afterwards.
    EXPECT_EQ(invite.timeout, 92);
    EXPECT_EQ(leg.invite_timeout, 0u);
    EXPECT_TRUE(leg.invite_pending);
    EXPECT_TRUE(leg.invite_done);
    EXPECT_TRUE(leg.ring_timer.is_running());
    // The timer was started with 60000 ms. The margin of one second allows for a slow test run.
    EXPECT_GT(leg.ring_timer.remaining_ms(), 59000);
    EXPECT_EQ(S(leg.last_invite_sent.call_id), "out-1@pbx");
}

TEST_F(LegOutgoing, DiversionOnTrunkLegsOnlyWithAcceptRedirect) {
    for (int accept = 0; accept < 2; accept++) {
        empty();
        int slot = make_leg();
        call_port& leg = call_ports[slot];
        // Only the name is set, without set_trunk, because the name alone makes this a trunk leg
        // for the Diversion rule.
        leg.trunk_name = str("7");
        leg.diversion = str("<sip:300@pbx.test>");
        leg.accept_redirect = accept;
        leg.send_invite();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(header(sent[0], c_diversion), accept ? "<sip:300@pbx.test>" : "");
    }
}

TEST_F(LegOutgoing, NoRingTimerWithoutMaximumRingTime) {
    // Must come before make_leg, where set_trunk reads the ring time. The INVITE timeout is then 0
    // + 32 seconds, and no ring timer is started.
    set_setting(s_max_ring_duration, str("0"), false);
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.send_invite();
    EXPECT_FALSE(leg.ring_timer.is_running());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].timeout, 32);
}

// A tone has a list of entries, each with a vendor text, a kind and a value. The kind picks the
// header: 0 Alert-Info, 1 Call-Info, 2 Answer-Mode, 3 none.
TEST_F(LegOutgoing, RingToneVariants) {
    auto saved = ringtone_entries.get();
    ringtone_map tones;
    // The vendor text "snom" fits the agent "snom360/8.7", while an empty one fits any agent and
    // so serves as the fallback for "Yealink". {from-uri} is replaced by the URI of the From
    // header.
    tones[str("intercom")].vendors = {{str("snom"), 2, str("Auto")}, {str(), 1, str("<{from-uri}>;answer-after=0")}};
    tones[str("intercom")].intercom = true;
    tones[str("internal")].vendors = {{str(), 0, str("<http://127.0.0.1/Bellcore-dr2>")}};
    tones[str("silent")].vendors = {{str("snom"), 3, str()}};
    ringtone_entries.set(tones);
    struct {
        const char* tone;
        const char* agent;
        const char* header;
        const char* value;
    } cases[] = {
        {"intercom", "snom360/8.7", "Answer-Mode", "Auto"},
        {"intercom", "Yealink", "Call-Info", "<sip:100@pbx.test>;answer-after=0"},
        {"internal", "", "Alert-Info", "<http://127.0.0.1/Bellcore-dr2>"},
        {"silent", "snom", "", ""},
        {"silent", "other", "", ""},
        {"nosuch", "", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.tone) + " " + c.agent);
        log_capture log;
        sip_packet m(m_invite, sip_address(str("<sip:100@pbx.test>;tag=a")), sip_address(str("<sip:200@x>")),
                     str("c"), m_invite);
        add_ringtone_header(m, str(c.tone), str(c.agent));
        if (c.header[0]) {
            ASSERT_EQ(m.headers.size(), 1u);
            EXPECT_EQ(S(m.headers[0].name), c.header);
            EXPECT_EQ(S(m.headers[0].value), c.value);
        } else {
            EXPECT_TRUE(m.headers.empty());
        }
        // The message is logged for an unknown tone and for a known tone with no entry for the
        // agent. "silent" with "snom" does find its entry, which just adds no header, so nothing
        // is logged.
        bool missing = std::string(c.tone) == "nosuch" || std::string(c.agent) == "other";
        EXPECT_EQ(log.count("Could not find ringtone " + std::string(c.tone)), missing ? 1 : 0);
    }
    ringtone_entries.set(*saved);
}

namespace {

// The DialogResponse events queued so far, as "code method state redirect
// explanation hassdp".
std::vector<std::string> dialog_responses() {
    std::vector<std::string> out;
    for (const std::string& e : take_ctrl_queue()) {
        // One queue entry may hold several messages, so each name in it is looked at.
        for (const std::string& name : message_names(e)) {
            if (name != "DialogResponse") continue;
            auto v = message_values({e}, "DialogResponse");
            out.push_back(v["Code"] + " " + v["Method"] + " " + v["State"] + " " + v["Redirect"] + " " +
                          v["Explanation"] + " " + v["HasSdp"]);
        }
    }
    return out;
}

// Meant for requests, whose first token is the method.
std::vector<std::string> methods(const std::vector<sip_packet>& packets) {
    std::vector<std::string> out;
    for (const sip_packet& p : packets) out.push_back(S(p.first_token));
    return out;
}

}  // namespace

TEST_F(LegOutgoing, RingingAndAnswer) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    trunk& t = srvtrunks[str("7")];
    t.name = str("7");
    t.service_access_fail_count = 3;
    leg.trunk_name = str("7");
    // Set back by 250 ms so that the delay measured at the 180 has a known lower limit without the
    // test having to wait.
    leg.invite_time = rtimestamp::now() - rtimestamp::from_ms(250);
    leg.service_access_result = str("NR");
    leg.send_invite();
    sent.clear();
    clear_queues();
    sip_packet r180 = response(slot, 180, "Ringing", 1, "INVITE", "rtag", "Contact: <sip:200@192.0.2.9:5071>\r\n");
    // The first ringing response moves the trunk's failure count of 3 into the leg and resets it
    // on the trunk, since the trunk has now proved reachable.
    leg.receive_response(r180);
    EXPECT_EQ(S(leg.service_access_result), "RG");
    EXPECT_GE(leg.request_delay, 250);
    EXPECT_LT(leg.request_delay, 5000);
    EXPECT_EQ(leg.service_access_failures, 3);
    EXPECT_EQ(t.service_access_fail_count, 0);
    // This 180 does not require 100rel, so no PRACK is due.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dialog_responses(), std::vector<std::string>{"180 INVITE sendrecv <sip:200@192.0.2.9:5071> Ringing false"});
    // The first 180 counts only once.
    t.service_access_fail_count = 2;
    // The trunk's count is now 2. If the repeated 180 were counted again, the leg's value would
    // change from 3 to 2.
    leg.receive_response(r180);
    EXPECT_EQ(leg.service_access_failures, 3);
    clear_queues();

    sip_packet r200 = response(slot, 200, "OK", 1, "INVITE", "rtag", "Contact: <sip:200@192.0.2.9:5073>\r\n");
    leg.receive_response(r200);
    // The ACK of a 200 is a request inside the dialog, so it goes to the Contact of the 200 (port
    // 5073) and not to the one from the 180 (5071).
    EXPECT_EQ(methods(sent), std::vector<std::string>{"ACK"});
    EXPECT_EQ(S(sent[0].request_uri.print()), "sip:200@192.0.2.9:5073");
    EXPECT_FALSE(leg.ring_timer.is_running());
    EXPECT_NE(leg.connected_time, rtimestamp());
    EXPECT_EQ(S(leg.remote_party.tag()), "rtag");
    EXPECT_FALSE(leg.invite_pending);
    EXPECT_TRUE(leg.last_invite_sent.call_id.empty());
    EXPECT_TRUE(call_port_connected(slot));
    EXPECT_EQ(dialog_responses(), std::vector<std::string>{"200 INVITE sendrecv <sip:200@192.0.2.9:5073> OK false"});
}

// A provisional response that requires 100rel has to be confirmed with a PRACK inside the early
// dialog.
TEST_F(LegOutgoing, ReliableProvisionalGetsItsPrack) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.send_invite();
    sent.clear();
    sip_packet r183 = response(slot, 183, "Session Progress", 101, "INVITE", "rtag",
                               "Require: timer, 100rel\r\nRSeq: 7\r\nContact: <sip:200@192.0.2.9:5071>\r\n");
    leg.receive_response(r183);
    ASSERT_EQ(methods(sent), std::vector<std::string>{"PRACK"});
    // RAck is made of the RSeq, the CSeq number and the method of the response: 7, 101 and INVITE.
    EXPECT_EQ(header(sent[0], c_rack), "7 101 INVITE");
    EXPECT_EQ(S(sent[0].to.tag()), "rtag");
    EXPECT_EQ(S(sent[0].request_uri.print()), "sip:200@192.0.2.9:5071");
    // "100rel" must be a whole item.
    sent.clear();
    sip_packet other = response(slot, 183, "Session Progress", 101, "INVITE", "rtag",
                                "Require: 100relx\r\nRSeq: 8\r\nContact: <sip:200@192.0.2.9:5071>\r\n");
    // The PRACK depends on the Require item alone: the RSeq is present here too, but "100relx"
    // does not count as 100rel.
    leg.receive_response(other);
    EXPECT_TRUE(sent.empty());
}

TEST_F(LegOutgoing, SecureLegWithoutKeyIsHungUp) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    // The response below has no SDP, so it cannot bring the SRTP key this leg needs.
    leg.secure = 1;
    leg.send_invite();
    sent.clear();
    clear_queues();
    log_capture log;
    sip_packet r200 = response(slot, 200, "OK", 1, "INVITE", "rtag", "Contact: <sip:200@192.0.2.9:5073>\r\n");
    leg.receive_response(r200);
    // The 200 has to be acknowledged before the call can be ended with a BYE, as the dialog exists
    // on the other side.
    EXPECT_EQ(methods(sent), (std::vector<std::string>{"ACK", "BYE"}));
    EXPECT_EQ(log.count("Did not receive a SRTP key, sending 415 Unsupported Media Type"), 1);
    // The 415 is reported before the 200 is. Its state and redirect values are empty, hence the
    // three spaces.
    EXPECT_EQ(dialog_responses(), (std::vector<std::string>{"415 INVITE   Unsupported Media Type false",
                                                            "200 INVITE sendrecv <sip:200@192.0.2.9:5073> OK false"}));
    // The BYE is sent without going through disconnect(), so the leg has neither a hangup reason
    // nor the disconnecting mark.
    EXPECT_EQ(S(leg.hangup_reason), "");
    EXPECT_FALSE(leg.disconnecting);
}

// A 200 can cross the CANCEL on its way. The other side then believes the call is up, so the leg
// must acknowledge the answer and end the dialog with a BYE.
TEST_F(LegOutgoing, AnswerAfterDisconnectIsAcknowledgedAndEnded) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.send_invite();
    leg.disconnect(hangup_reason_bye);
    EXPECT_EQ(methods(sent), (std::vector<std::string>{"INVITE", "CANCEL"}));
    sent.clear();
    sip_packet r200 = response(slot, 200, "OK", 1, "INVITE", "rtag", "Contact: <sip:200@192.0.2.9:5073>\r\n");
    leg.receive_response(r200);
    EXPECT_EQ(methods(sent), (std::vector<std::string>{"ACK", "BYE"}));
    EXPECT_EQ(S(sent[1].request_uri.print()), "sip:200@192.0.2.9:5073");
    EXPECT_EQ(S(sent[1].to.tag()), "rtag");
    // The leg was already ending, so the late answer does not count as a connection.
    EXPECT_EQ(leg.connected_time, rtimestamp());
}

TEST_F(LegOutgoing, RedirectionFollowedOnlyWithOneContactAndAcceptRedirect) {
    struct {
        bool accept;
        const char* contacts;
        bool follows;
        const char* report;
    } cases[] = {
        {true, "Contact: <sip:300@192.0.2.7:5080>\r\n", true, ""},
        {false, "Contact: <sip:300@192.0.2.7:5080>\r\n", false, "302 INVITE sendrecv <sip:300@192.0.2.7:5080> Moved false"},
        {true, "Contact: <sip:300@192.0.2.7:5080>, <sip:301@192.0.2.7>\r\n", false, "302 INVITE sendrecv  Moved false"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.contacts);
        empty();
        int slot = make_leg();
        call_port& leg = call_ports[slot];
        leg.accept_redirect = c.accept;
        leg.outbound_proxy = str("sip:ob.example");
        leg.send_invite();
        EXPECT_TRUE(leg.ring_timer.is_running());
        // Stopped by hand, so that a timer found running later could only come from the second
        // INVITE.
        leg.ring_timer.cancel();
        sent.clear();
        clear_queues();
        log_capture log;
        // A named variable, because receive_response changes the packet: a redirection that is
        // followed leaves it with status 299.
        sip_packet r302 = response(slot, 302, "Moved", 1, "INVITE", "rtag", c.contacts);
        leg.receive_response(r302);
        if (c.follows) {
            EXPECT_EQ(methods(sent), (std::vector<std::string>{"ACK", "INVITE"}));
            // Marks the ACK of a final response other than 2xx, which belongs to the INVITE's own
            // transaction.
            EXPECT_TRUE(sent[0].invite_ack);
            EXPECT_EQ(S(sent[1].request_uri.print()), "sip:300@192.0.2.7:5080");
            EXPECT_EQ(S(sent[1].call_id), "out-1@pbx");
            // The new target is reached directly, although the leg still has an outbound proxy.
            EXPECT_EQ(S(sent[1].outbound_proxy), "");
            EXPECT_EQ(r302.status, 299);
            EXPECT_EQ(log.count("Redirecting call"), 1);
            EXPECT_TRUE(dialog_responses().empty());
            // The second INVITE arms no new ring timer.
            EXPECT_FALSE(leg.ring_timer.is_running());
        } else {
            EXPECT_EQ(methods(sent), std::vector<std::string>{"ACK"});
            // With two contacts the report leaves the redirect value empty, as no single target
            // can be named.
            EXPECT_EQ(dialog_responses(), std::vector<std::string>{c.report});
        }
    }
}

TEST_F(LegOutgoing, ErrorAckUsesTheEmptyKeyRouteSetAndTheProxy) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.outbound_proxy = str("sip:ob.example");
    leg.send_invite();
    sent.clear();
    // The Contact on port 5073 is there to be ignored: the ACK below has to take the same way as
    // the INVITE, to port 5070 through the proxy.
    sip_packet r486 = response(slot, 486, "Busy Here", 1, "INVITE", "", "Contact: <sip:200@192.0.2.9:5073>\r\n");
    leg.receive_response(r486);
    ASSERT_EQ(methods(sent), std::vector<std::string>{"ACK"});
    EXPECT_TRUE(sent[0].invite_ack);
    EXPECT_EQ(S(sent[0].request_uri.print()), "sip:200@192.0.2.9:5070");
    EXPECT_EQ(S(sent[0].outbound_proxy), "sip:ob.example");
    EXPECT_FALSE(leg.invite_pending);
}

TEST_F(LegOutgoing, NoResponseAtAllSendsCancelAndNoAck) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    trunk& t = srvtrunks[str("7")];
    t.name = str("7");
    leg.trunk_name = str("7");
    leg.send_invite();
    sent.clear();
    clear_queues();
    sip_packet timeout_response = response(slot, 408, "Request Timeout", 1, "INVITE", "");
    // Tells a timeout found on this side from a 408 that really came from the peer. Nobody
    // answered, so there is nothing to acknowledge, and a CANCEL goes out instead of an ACK.
    timeout_response.timed_out = true;
    leg.receive_response(timeout_response);
    EXPECT_EQ(methods(sent), std::vector<std::string>{"CANCEL"});
    // An INVITE without an answer counts as one failed access for the trunk.
    EXPECT_EQ(t.service_access_fail_count, 1);
    EXPECT_EQ(dialog_responses(), std::vector<std::string>{"408 INVITE sendrecv  Request Timeout false"});
}

TEST_F(LegOutgoing, CancelCountsTheTrunkFailureOnlyBeforeRinging) {
    for (int rang = 0; rang < 2; rang++) {
        empty();
        int slot = make_leg();
        call_port& leg = call_ports[slot];
        trunk& t = srvtrunks[str("7")];
        t.name = str("7");
        // The trunk survives empty(), so the count from the first round has to be removed here.
        t.service_access_fail_count = 0;
        leg.trunk_name = str("7");
        leg.service_access_result = str("NR");
        leg.send_invite();
        if (rang) {
            sip_packet r180 = response(slot, 180, "Ringing", 1, "INVITE", "rtag");
            leg.receive_response(r180);
        }
        sent.clear();
        leg.completed_elsewhere = 1;
        leg.disconnect(hangup_reason_bye);
        // Giving up before any ringing counts against the trunk. After a 180 the trunk has shown
        // that it works, and the count stays at 0.
        EXPECT_EQ(t.service_access_fail_count, rang ? 0 : 1);
        ASSERT_EQ(methods(sent), std::vector<std::string>{"CANCEL"});
        EXPECT_EQ(header(sent[0], c_reason), "SIP;cause=200;text=\"Call completed elsewhere\"");
        // Even after the 180 brought "rtag", the CANCEL goes out without a To tag, because it has
        // to match the To of the INVITE it cancels.
        EXPECT_EQ(S(sent[0].to.tag()), "");
    }
}

// Only the first disconnect() has an effect: the second sends no further BYE and does not replace
// the reason "nomedia" with its own.
TEST_F(LegOutgoing, DisconnectRunsOnce) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.send_invite();
    sip_packet r200 = response(slot, 200, "OK", 1, "INVITE", "rtag", "Contact: <sip:200@192.0.2.9:5073>\r\n");
    leg.receive_response(r200);
    leg.sending_active = 1;
    // Text set here goes into the Reason header of the BYE unchanged.
    leg.bye_reason = str("Preemption;cause=3;text=\"No Media\"");
    sent.clear();
    leg.disconnect(hangup_reason_nomedia);
    leg.disconnect(hangup_reason_bye);
    ASSERT_EQ(methods(sent), std::vector<std::string>{"BYE"});
    EXPECT_EQ(header(sent[0], c_reason), "Preemption;cause=3;text=\"No Media\"");
    EXPECT_EQ(S(leg.hangup_reason), "nomedia");
    EXPECT_EQ(S(leg.disconnect_reason), "OR");
    EXPECT_FALSE(leg.sending_active);
    EXPECT_EQ(leg.media_watch, 0);
    // After the hangup the leg gets a media timeout of 8 seconds, and the timer is started with
    // it.
    EXPECT_EQ(leg.media_timeout, 8u);
    EXPECT_TRUE(leg.media_timer.is_running());
    EXPECT_LE(leg.media_timer.remaining_ms(), 8000);
    EXPECT_NE(leg.bye_time, rtimestamp());
    // The final response to the BYE gives the delay, recomputed each time.
    leg.bye_time = rtimestamp::now() - rtimestamp::from_ms(120);
    leg.record_response_delay();
    EXPECT_GE(leg.disconnect_delay, 120);
    leg.bye_time = rtimestamp::now() - rtimestamp::from_ms(900);
    leg.record_response_delay();
    EXPECT_GE(leg.disconnect_delay, 900);
}

TEST_F(LegOutgoing, RingTimeRunsOut) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.send_invite();
    sent.clear();
    // Calls the timer's function directly instead of waiting for the ring time. It takes a slot
    // number rather than a leg, so it has to check whether that slot still holds one.
    call_port::cancel_timeout_proc(slot);
    EXPECT_EQ(methods(sent), std::vector<std::string>{"CANCEL"});
    EXPECT_EQ(S(leg.hangup_reason), "timeout");
    // Numbers outside the table and free slots are ignored.
    call_port::cancel_timeout_proc(-1);
    call_port::cancel_timeout_proc(512);
    call_port::cancel_timeout_proc(slot + 1);
    // Still the one CANCEL from above, so none of the three calls sent anything.
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(LegOutgoing, NoAckEndsTheLeg) {
    int slot = make_leg();
    clear_queues();
    // Ends the leg at once: the slot is free when the call returns, and the hangup and the end of
    // the dialog are already queued.
    call_port_on_request_timeout(slot);
    EXPECT_TRUE(call_ports[slot].is_free());
    std::vector<std::string> e = take_ctrl_queue();
    auto hangup = message_values(e, "DialogHangup");
    EXPECT_EQ(hangup["Reason"], "timeout");
    // In this event the Call-ID is the slot number and not the SIP Call-ID.
    EXPECT_EQ(hangup["Call-ID"], std::to_string(slot));
    EXPECT_EQ(count_messages(e, "DialogEND"), 1);
    // The slot is free by now, so a repeated timeout must not report the end of the call twice. A
    // number outside the table is ignored as well.
    call_port_on_request_timeout(slot);
    call_port_on_request_timeout(700);
    EXPECT_TRUE(take_ctrl_queue().empty());
}

TEST_F(LegOutgoing, SipMetricsReset) {
    int slot = make_leg();
    call_port& leg = call_ports[slot];
    leg.request_delay = 5;
    leg.disconnect_delay = 6;
    leg.service_access_failures = 7;
    leg.service_access_result = str("RG");
    leg.disconnect_reason = str("OR");
    leg.bye_time = rtimestamp::now();
    leg.reset_sip_metrics();
    // -1 means "not measured", which keeps it apart from a real delay or count of 0.
    EXPECT_EQ(leg.request_delay, -1);
    EXPECT_EQ(leg.disconnect_delay, -1);
    EXPECT_EQ(leg.service_access_failures, -1);
    EXPECT_EQ(S(leg.service_access_result), "");
    EXPECT_EQ(S(leg.disconnect_reason), "");
    EXPECT_EQ(leg.bye_time, rtimestamp());
    // Without a BYE time there is nothing to measure from, so the delay stays at -1.
    leg.record_response_delay();
    EXPECT_EQ(leg.disconnect_delay, -1);
}

// What ends an inbound leg depends on its open INVITE. An unanswered first INVITE gets a final
// status: the leg's own code if that is an error, otherwise 480. With the dialog already up a BYE
// goes out, and with no INVITE open and no connection nothing is sent.
TEST_F(LegOutgoing, DisconnectOfAnInboundLegAnswersItsInvite) {
    struct {
        int state_code;
        bool connected;        // connect time set (an answer that failed)
        bool reinvite;         // the open INVITE is a re-INVITE of the dialog
        bool open;             // an INVITE is open at all
        const char* expected;  // status of the answer, or a method
    } cases[] = {
        {0, false, false, true, "480"},
        {183, false, false, true, "480"},
        {486, false, false, true, "486"},
        {415, true, false, true, "415"},
        {200, true, true, true, "BYE"},
        {0, false, false, false, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state_code) + (c.reinvite ? " re-INVITE" : ""));
        empty();
        int slot = make_leg();
        call_port& leg = call_ports[slot];
        leg.inbound = 1;
        leg.remote_party.set_tag(str("rtag"));
        // The BYE case is a request inside the dialog and needs a route set under the peer's tag.
        leg.route_sets[str("rtag")].routes = {sip_address(str("<sip:200@192.0.2.9:5070>"))};
        leg.state_code = c.state_code;
        leg.state_reason = str("Reason");
        // Also set in the 415 case, to show that a connect time alone does not lead to a BYE: that
        // INVITE still has no final response and must get one.
        if (c.connected) leg.connected_time = rtimestamp::now();
        if (c.reinvite) {
            // The first INVITE was answered.
            leg.last_final_code = 200;
            // The final response belongs to CSeq 1 while the open INVITE below has CSeq 2. That
            // difference tells the leg that its first INVITE is already answered.
            leg.last_final_cseq = 1;
        }
        if (c.open) {
            // A re-INVITE differs from the first one by the local tag in To and the higher CSeq.
            std::string text = std::string("INVITE sip:100@pbx.test SIP/2.0\r\n"
                                           "Via: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-1\r\n"
                                           "From: <sip:200@192.0.2.9>;tag=rtag\r\nTo: <sip:100@pbx.test>") +
                               (c.reinvite ? ";tag=ltag" : "") +
                               "\r\nCall-ID: out-1@pbx\r\nCSeq: " + std::string(c.reinvite ? "2" : "1") +
                               " INVITE\r\nContent-Length: 0\r\n\r\n";
            leg.last_invite_received = sip_packet(B(text));
        }
        sent.clear();
        leg.disconnect(hangup_reason_bye);
        if (!c.expected[0]) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        // The leg sends either an answer or a request of its own, so the status or the method is
        // compared, whichever the packet has.
        std::string got = sent[0].is_request ? S(sent[0].first_token) : std::to_string(sent[0].status);
        EXPECT_EQ(got, c.expected);
        if (std::string(c.expected) == "480") {
            EXPECT_EQ(S(sent[0].reason), "Temporarily Unavailable");
        }
    }
}
