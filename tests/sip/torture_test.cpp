// The valid messages of the SIP torture tests (RFC 4475 section 3.1.1) as
// received text: each must parse, and the fields a back-to-back user agent
// reads must come out right. Printing a parsed message and parsing the
// result again must keep those fields.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sip/chars.h"
#include "sip/constants.h"
#include "sip/packet.h"

namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TOLVARD_FIXTURES) + "/sip/rfc4475/" + name + ".dat", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string S(const str& s) { return s.to_string(); }

std::string branch_of(const str& via) {
    int semi = via.find(";");
    return semi < 0 ? std::string() : S(find_param_value(via.substr(semi + 1), str("branch"), ';'));
}

std::string body_of(const sip_packet& p) {
    std::string b;
    for ([[maybe_unused]] const auto& d : p.sdps) b += "<sdp>";
    for (const auto& t : p.bodies) b += S(t);
    return b;
}

struct expected {
    const char* file;
    bool request;
    const char* method;        // first token (request) or "SIP/2.0"
    int status;
    const char* request_uri;   // as received
    const char* ruri_user;     // unescaped
    const char* ruri_host;
    const char* from_uri;
    const char* from_tag;
    const char* to_uri;
    const char* to_tag;
    int contacts;
    const char* contact_uri;   // first contact
    const char* call_id;
    unsigned cseq;
    const char* cseq_method;
    int vias;
    const char* top_branch;
    int sdps;
    int bodies;
};

const expected cases[] = {
    {"wsinv", true, "INVITE", 0, "sip:vivekg@chair-dnrc.example.com;unknownparam", "vivekg", "chair-dnrc.example.com",
     "sip:jdrosen@example.com", "98asjd8", "sip:vivekg@chair-dnrc.example.com", "1918181833n", 1,
     "sip:jdrosen@example.com", "wsinv.ndaksdj@192.0.2.1", 9, "INVITE", 3, "390skdjuw", 1, 0},
    {"intmeth", true, "!interesting-Method0123456789_*+`.%indeed'~", 0,
     "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too.(doesn't-it)@example.com",
     "1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*", "example.com", "sip:mundane@example.com", "_token~1'+`*%!-.",
     "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com", "", 0, "",
     "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{", 139122385, "!interesting-Method0123456789_*+`.%indeed'~", 1,
     "z9hG4bK-.!%66*_+`'~", 0, 0},
    {"esc01", true, "INVITE", 0, "sip:sips%3Auser%40example.com@example.net", "sips:user@example.com", "example.net",
     "sip:I%20have%20spaces@example.net", "938", "sip:%75se%72@example.com", "", 1,
     "sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31", "esc01.239409asdfakjkn23onasd0-3234", 234234,
     "INVITE", 1, "z9hG4bKkdjuw", 1, 0},
    {"escnull", true, "REGISTER", 0, "sip:example.com", "", "example.com", "sip:null-%00-null@example.com",
     "839923423", "sip:null-%00-null@example.com", "", 2, "sip:%00@host5.example.com",
     "escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd", 14398234, "REGISTER", 1, "z9hG4bKkdjuw", 0, 0},
    {"esc02", true, "RE%47IST%45R", 0, "sip:registrar.example.com", "", "registrar.example.com",
     "sip:resource@example.com", "f232jadfj23", "sip:resource@example.com", "", 2, "sip:alias1@host1.example.com",
     "esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf", 29344, "RE%47IST%45R", 1, "z9hG4bK209%fzsnel234", 0, 0},
    {"lwsdisp", true, "OPTIONS", 0, "sip:user@example.com", "user", "example.com", "sip:caller@example.com", "323",
     "sip:user@example.com", "", 0, "", "lwsdisp.1234abcd@funky.example.com", 60, "OPTIONS", 1, "z9hG4bKkdjuw", 0, 0},
    {"longreq", true, "INVITE", 0, "sip:user@example.com", "user", "example.com", nullptr, nullptr, nullptr, "", 1,
     nullptr, nullptr, 3882340, "INVITE", 34, "", 1, 0},
    {"dblreq", true, "REGISTER", 0, "sip:example.com", "", "example.com", "sip:j.user@example.com", "43251j3j324",
     "sip:j.user@example.com", "", 1, "sip:j.user@host.example.com", "dblreq.0ha0isndaksdj99sdfafnl3lk233412", 8,
     "REGISTER", 1, "z9hG4bKkdjuw23492", 0, 0},
    {"semiuri", true, "OPTIONS", 0, "sip:user;par=u%40example.net@example.com", "user;par=u@example.net",
     "example.com", "sip:caller@example.org", "33242", "sip:j_user@example.com", "", 0, "", "semiuri.0ha0isndaksdj", 8,
     "OPTIONS", 1, "z9hG4bKkdjuw", 0, 0},
    {"transports", true, "OPTIONS", 0, "sip:user@example.com", "user", "example.com", "sip:caller@example.com", "323",
     "sip:user@example.com", "", 0, "", "transports.kijh4akdnaqjkwendsasfdj", 60, "OPTIONS", 5, "z9hG4bKkdjuw", 0, 0},
    {"mpart01", true, "MESSAGE", 0, "sip:kumiko@example.org", "kumiko", "example.org", "sip:fluffy@example.com",
     "2fb0dcc9", "sip:kumiko@example.org", "", 1, "sip:fluffy@127.0.0.1:5070",
     "3d9485ad0c49859b@Zmx1ZmZ5LW1hYy0xNi5sb2NhbA..", 1, "MESSAGE", 1, "z9hG4bK-d87543-4dade06d0bdb11ee-1--d87543-", 0,
     2},
    {"unreason", false, "SIP/2.0", 200, "", "", "", "sip:user@example.com", "11141343", "sip:user@example.edu",
     "2229", 1, "sip:user@host198.example.com", "unreason.1234ksdfak3j2erwedfsASdf", 35, "INVITE", 1, "z9hG4bK1324923",
     1, 0},
    {"noreason", false, "SIP/2.0", 100, "", "", "", "sip:user@example.com", "39ansfi3", "sip:user@example.edu",
     "902jndnke3", 1, "sip:user@host105.example.com", "noreason.asndj203insdf99223ndf", 35, "INVITE", 1,
     "z9hG4bK2398ndaoe", 0, 0},
};

void check_fields(const sip_packet& p, const expected& e, const std::string& where) {
    SCOPED_TRACE(std::string(e.file) + " " + where);
    EXPECT_EQ(p.is_request, e.request);
    EXPECT_EQ(S(p.first_token), e.method);
    EXPECT_EQ(p.status, e.status);
    if (e.request) {
        EXPECT_EQ(S(p.request_uri.print()), e.request_uri);
        EXPECT_EQ(S(p.request_uri.get_user()), e.ruri_user);
        EXPECT_EQ(S(p.request_uri.get_host()), e.ruri_host);
    }
    if (e.from_uri) { EXPECT_EQ(S(p.from.uri().print()), e.from_uri); }
    if (e.from_tag) { EXPECT_EQ(S(p.from.tag()), e.from_tag); }
    if (e.to_uri) { EXPECT_EQ(S(p.to.uri().print()), e.to_uri); }
    EXPECT_EQ(S(p.to.tag()), e.to_tag);
    ASSERT_EQ((int)p.contact.size(), e.contacts);
    if (e.contacts > 0 && e.contact_uri) { EXPECT_EQ(S(p.contact[0].uri().print()), e.contact_uri); }
    if (e.call_id) { EXPECT_EQ(S(p.call_id), e.call_id); }
    EXPECT_EQ(p.cseq, e.cseq);
    EXPECT_EQ(S(p.cseq_method), e.cseq_method);
    ASSERT_EQ((int)p.via.size(), e.vias);
    if (e.top_branch[0]) { EXPECT_EQ(branch_of(p.via[0]), e.top_branch); }
    EXPECT_EQ((int)p.sdps.size(), e.sdps);
    // A printed message carries its bodies one after the other under the
    // last content type, so multipart structure is not kept.
    if (where == "received" || e.bodies < 2) { EXPECT_EQ((int)p.bodies.size(), e.bodies); }
}

}  // namespace

TEST(SipTorture, ValidMessagesParse) {
    for (const expected& e : cases) {
        std::string text = read_fixture(e.file);
        ASSERT_FALSE(text.empty()) << e.file;
        sip_packet p{str::from(text)};
        check_fields(p, e, "received");

        // Printed for a peer and read back, the fields stay the same.
        str printed = p.print(str((byte)192, (byte)0, (byte)2, (byte)9), 1);
        sip_packet q(printed);
        check_fields(q, e, "reprinted");
        EXPECT_EQ(body_of(p).size(), body_of(q).size()) << e.file;
        // Nothing in the printed text breaks a line but the line ends.
        std::string out = S(printed);
        size_t head_end = out.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        for (size_t i = 0; i < head_end; i++) {
            if (out[i] == '\r') { EXPECT_EQ(out[i + 1], '\n') << e.file; }
            if (out[i] == '\n') { EXPECT_EQ(out[i - 1], '\r') << e.file; }
            EXPECT_NE(out[i], '\0') << e.file;
        }
    }
}

TEST(SipTorture, ShortTortuousInviteDetails) {
    sip_packet p{str::from(read_fixture("wsinv"))};
    EXPECT_EQ(p.max_forwards, 68);
    EXPECT_EQ(S(p.from.display_name()), "J Rosenberg \\\"");
    EXPECT_EQ(S(p.content_type), "application/sdp");
    // Folded lines are joined with one blank.
    EXPECT_EQ(S(p.get_header(str("NewFangledHeader"))), "newfangled value continued newfangled value");
    EXPECT_EQ(S(p.get_header(str("UnknownHeaderWithUnusualValue"))), ";;,,;;,;");
    EXPECT_EQ(S(p.via[0]), "SIP  /   2.0 /UDP 192.0.2.2;branch=390skdjuw");
    EXPECT_EQ(branch_of(p.via[1]), "z9hG4bK9ikj8");
    EXPECT_EQ(branch_of(p.via[2]), "z9hG4bK30239");
    ASSERT_EQ(p.route.size(), 1u);
    EXPECT_TRUE(p.route[0].uri().has_param(str("lr")));
    EXPECT_EQ(S(p.route[0].uri().get_param(str("unknownwith"))), "value");
    const sip_address& m = p.contact[0];
    EXPECT_EQ(S(m.display_name()), "Quoted string \"\"");
    EXPECT_EQ(S(m.get_param(str("newparam"))), "newvalue");
    EXPECT_EQ(m.params().size(), 3u);
    EXPECT_EQ(S(m.get_param(str("q"))), "0.33");
    ASSERT_EQ(p.sdps.size(), 1u);
    EXPECT_EQ(S(p.sdps[0].connection_address), "192.0.2.4");
    ASSERT_EQ(p.sdps[0].media.size(), 2u);
    EXPECT_EQ(S(p.sdps[0].media[1].attributes[0]), "a=rtpmap:31 LPC");
}

TEST(SipTorture, EscapesAndNulls) {
    sip_packet esc{str::from(read_fixture("esc01"))};
    EXPECT_EQ(S(esc.from.uri().get_user()), "I have spaces");
    EXPECT_EQ(S(esc.to.uri().get_user()), "user");
    // Unescaped once: "value%41" is not "valueA".
    EXPECT_EQ(S(esc.contact[0].uri().get_param(str("name"))), "value%41");
    EXPECT_TRUE(esc.contact[0].uri().has_param(str("lr")));

    sip_packet nul{str::from(read_fixture("escnull"))};
    EXPECT_EQ(S(nul.to.uri().get_user()), std::string("null-\0-null", 11));
    EXPECT_EQ(S(nul.contact[1].uri().get_user()), std::string("\0\0", 2));

    sip_packet pct{str::from(read_fixture("esc02"))};
    EXPECT_EQ(S(pct.to.display_name()), "%Z%45");
    EXPECT_EQ(S(pct.get_header(str("C%6Fntact"))), "<sip:alias2@host2.example.com>");

    sip_packet odd{str::from(read_fixture("intmeth"))};
    EXPECT_EQ(S(odd.to.display_name()), std::string("BEL:\x07 NUL:\0 DEL:\x7f", 17));
    EXPECT_EQ(S(odd.from.display_name()), "token1~` token2'+_ token3*%!.-");
    EXPECT_EQ(S(odd.from.get_param(str("fromParam''~+*_!.-%"))), "\xd1\x80\xd0\xb0\xd0\xb1\xd0\xbe\xd1\x82\xd0\xb0\xd1\x8e\xd1\x89\xd0\xb8\xd0\xb9");
    EXPECT_EQ(S(odd.request_uri.get_password()), "&it+has=1,weird!*pas$wo~d_too.(doesn't-it)");
    EXPECT_EQ(odd.max_forwards, 255);
}

TEST(SipTorture, BodiesAndReasons) {
    sip_packet dbl{str::from(read_fixture("dblreq"))};
    EXPECT_TRUE(dbl.sdps.empty());
    EXPECT_TRUE(dbl.bodies.empty());

    sip_packet mp{str::from(read_fixture("mpart01"))};
    ASSERT_EQ(mp.bodies.size(), 2u);
    EXPECT_EQ(S(mp.bodies[0]), "Hello\r\n");
    EXPECT_EQ(mp.bodies[1].length(), 342 + 2);   // the binary part keeps its zero bytes
    EXPECT_EQ(mp.bodies[1].at(0), 0x30u);
    EXPECT_EQ(S(mp.content_type), "application/octet-stream");
    EXPECT_EQ(mp.route.size(), 1u);

    sip_packet un{str::from(read_fixture("unreason"))};
    EXPECT_EQ(S(un.reason).substr(0, 14), "= 2**3 * 5**2 ");
    EXPECT_EQ(un.reason.length(), 14 + 60);
    sip_packet no{str::from(read_fixture("noreason"))};
    EXPECT_EQ(S(no.reason), "");

    sip_packet lr{str::from(read_fixture("longreq"))};
    EXPECT_EQ(S(lr.to.uri().get_port()), "6000");
    EXPECT_EQ(lr.to.uri().param_count(), 3);
    EXPECT_EQ(lr.from.params().size(), 2u);
    EXPECT_EQ(S(lr.via[33]).substr(0, 33), "SIP/2.0/TCP host.example.com;rece");
    EXPECT_EQ(S(lr.via[0]), "SIP/2.0/TCP sip33.example.com");

    sip_packet semi{str::from(read_fixture("semiuri"))};
    EXPECT_EQ(S(semi.get_header(str("Accept"))),
              "application/sdp, application/pkcs7-mime, multipart/mixed, multipart/signed, message/sip, message/sipfrag");
}
