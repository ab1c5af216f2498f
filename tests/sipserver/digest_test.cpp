/*
 * Exercises digest authentication in both directions: the challenge and check of incoming
 * requests, and the credentials text built to answer someone else's challenge. On the checking
 * side a call returning true means the request was stopped and a response went out, and false
 * means it may go on. Responses land in a shared vector through a replaced sender, so a test sends
 * a request, reads the nonce from the captured 401, hashes an answer over it and sends that. The
 * nonce table must be the same in both rounds. The credentials tests work instead on global call
 * legs and trunks, where an answered challenge can be kept for later requests.
 */
#include "sip/digest.h"
#include "sipserver/digest_challenge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "config/settings.h"
#include "media/call_port.h"
#include "security/hash_text.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sipserver/digest_check.h"
#include "sipserver/digest_credentials.h"
#include "sipserver/publisher.h"
#include "sipserver/registrar.h"
#include "sipserver/trunk.h"

namespace {

// Shared by the whole test program, so responses pile up until a test clears it. Tests that read
// sent[0] after an earlier round must clear first, or they look at the older response.
std::vector<sip_packet> sent;
void capture(const sip_packet& p) { sent.push_back(p); }

// Serves both as the request line's URI and as the default uri parameter. The response hash covers
// the URI text, so the two have to agree for an answer to pass.
const char* const request_uri = "sip:pbx.example.com";

// Builds a complete request without a body. The method goes into both the request line and CSeq,
// and entries of extra are whole header lines without their line end. The From host is in mixed
// case on purpose of the AddChallengeAnswer test, which expects it back as example.com.
str request_text(const char* method, const std::vector<std::string>& extra = {}, const char* uri = request_uri) {
    std::string t = std::string(method) + " " + uri + " SIP/2.0\r\n";
    t += "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n";
    t += "From: <sip:100@Example.COM>;tag=abc\r\n";
    t += "To: <sip:100@example.com>\r\n";
    t += "Call-ID: call-1@host\r\n";
    t += std::string("CSeq: 1 ") + method + "\r\n";
    for (const auto& h : extra) t += h + "\r\n";
    t += "Content-Length: 0\r\n\r\n";
    return str::from(t);
}

sip_packet make_request(const char* method, const std::vector<std::string>& extra = {},
                        const char* uri = request_uri) {
    sip_packet p(request_text(method, extra, uri));
    // The address is given as four raw bytes, 7f 00 00 01, which is 127.0.0.1. The explicit length
    // is needed because the zero bytes would end a C string after the first byte. The source
    // address tests depend on this peer.
    p.peer = ip_address(str("\x7f\x00\x00\x01", 4), 5070);
    p.transport = 1;
    return p;
}

// The last three arguments are qop, nc and cnonce. Leaving them empty gives the form of the hash
// without qop, which is what the server check computes.
std::string answer(const str& nonce, const char* user, const char* realm, const char* pass, const char* method,
                   const char* uri) {
    return compute_digest_response(nonce, str(user), str(realm), str(pass), str(method), str(uri), str(), str(),
                                   str())
        .to_string();
}

// Returns a whole header line. A null user or uri leaves that parameter out. The realm and user
// written here are separate from those hashed into the response, so a test can make the two
// disagree.
std::string auth_header(const str& nonce, const std::string& response, const char* user = "100",
                        const char* uri = request_uri, const char* realm = "example.com") {
    std::string h = "Authorization: Digest ";
    if (user) h += std::string("username=\"") + user + "\",";
    h += std::string("realm=\"") + realm + "\",nonce=\"" + nonce.to_string() + "\",";
    if (uri) h += std::string("uri=\"") + uri + "\",";
    h += "response=\"" + response + "\",algorithm=MD5";
    return h;
}

// An empty string gives true, so callers check the length as well.
bool is_lower_hex(const str& s) {
    for (int i = 0; i < s.length(); i++) {
        unsigned c = s.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The nonce of the WWW-Authenticate header of the last response.
str issued_nonce() {
    // Needs at least one captured response, because back() on an empty vector is undefined.
    str h = sent.back().get_header(c_www_authenticate);
    // The text searched for is 7 characters long, so a + 7 is the first character of the nonce,
    // and 32 is the length make_nonce produces. Without the header the result is an empty string.
    int a = h.find("nonce=\"");
    return a < 0 ? str() : h.substr(a + 7, 32);
}

// GoogleTest builds a new fixture object for each test, so the nonce table and the account start
// fresh. The sender, the setting and the captured responses outlive the object and are reset by
// hand.
class Digest : public ::testing::Test {
protected:
    void SetUp() override {
        sent.clear();
        // The previous sender is kept so that TearDown can put it back; otherwise later tests in
        // the same program would go on writing into sent.
        old = set_digest_sender(capture);
        set_setting_raw(s_allow_empty_passwords, str("false"));
    }
    void TearDown() override {
        set_digest_sender(old);
        // EmptyPassword turns this setting on. It is put back to false here, not to whatever value
        // it had before the test.
        set_setting_raw(s_allow_empty_passwords, str("false"));
    }

    // One round: challenge, then answer with the given password.
    bool check(const sip_packet& r) { return challenge_request(r, nonces, realm, user, pass); }
    // Sends a request without credentials and returns the nonce of the resulting 401. That
    // response stays in sent, so callers clear it before they count responses.
    str challenge_once() {
        EXPECT_TRUE(check(make_request("REGISTER")));
        return issued_nonce();
    }

    digest_sender old = nullptr;
    // Carries the state from one round to the next: a challenge adds a nonce, and a later check
    // looks it up and may remove it.
    nonce_table nonces;
    str realm = str("example.com"), user = str("100"), pass = str("secret");
};

TEST_F(Digest, NoncesAreRandomLowerHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++) {
        str n = make_nonce();
        ASSERT_EQ(n.length(), 32);
        EXPECT_TRUE(is_lower_hex(n));
        seen.insert(n.to_string());
    }
    // A set drops duplicates, so 50 entries after 50 calls means no nonce came twice.
    EXPECT_EQ(seen.size(), 50u);
    str c = make_cnonce();
    EXPECT_EQ(c.length(), 8);
    EXPECT_TRUE(is_lower_hex(c));
}

TEST_F(Digest, ChallengeWithoutCredentials) {
    EXPECT_TRUE(check(make_request("REGISTER")));
    ASSERT_EQ(sent.size(), 1u);
    // This reference stays valid only while nothing more is sent, since another push_back may move
    // the vector's elements.
    const sip_packet& r = sent[0];
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.reason.to_string(), "Authentication Required");
    EXPECT_EQ(r.get_header(c_user_agent), server_user_agent());
    str ua_prefix = get_setting(s_app_user_agent) + str("/");
    // Guards the prefix comparison: with an empty setting the prefix would be a lone slash. The
    // length check further down shows that something follows the slash.
    EXPECT_FALSE(get_setting(s_app_user_agent).empty());
    EXPECT_EQ(server_user_agent().left(ua_prefix.length()), ua_prefix);
    EXPECT_GT(server_user_agent().length(), ua_prefix.length());
    str nonce = issued_nonce();
    EXPECT_EQ(nonce.length(), 32);
    EXPECT_TRUE(is_lower_hex(nonce));
    // Compares the whole header, so the order of the parameters, the missing blanks and the
    // unquoted algorithm are all fixed. The domain is the URI of the request being challenged.
    EXPECT_EQ(r.get_header(c_www_authenticate).to_string(),
              "Digest realm=\"example.com\",nonce=\"" + nonce.to_string() +
                  "\",domain=\"sip:pbx.example.com\",algorithm=MD5");
    EXPECT_TRUE(r.get_header(c_warning).empty());
    EXPECT_TRUE(nonces.contains(nonce));
    // The headers follow each other: User-Agent, then the challenge.
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.name.to_string());
    auto ua = std::find(names.begin(), names.end(), "User-Agent");
    auto www = std::find(names.begin(), names.end(), "WWW-Authenticate");
    ASSERT_NE(ua, names.end());
    ASSERT_NE(www, names.end());
    EXPECT_LT(ua - names.begin(), www - names.begin());
}

// A pass is seen as false from check with nothing sent. The pass itself takes the nonce out of the
// table, so a copy of an accepted request can't be used again.
TEST_F(Digest, ValidAnswerPassesOnce) {
    str nonce = challenge_once();
    sip_packet r = make_request("REGISTER", {auth_header(nonce, answer(nonce, "100", "example.com", "secret",
                                                                       "REGISTER", request_uri))});
    sent.clear();
    EXPECT_FALSE(check(r));
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(nonces.contains(nonce));
    // The same credentials again: the nonce is spent, so a fresh challenge.
    EXPECT_TRUE(check(r));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].get_header(c_www_authenticate).empty());
    EXPECT_NE(issued_nonce(), nonce);
}

// What the verifier reads: a missing username or uri falls back to the
// record's user or the printed request URI; realm, qop, nc and cnonce of
// the credentials are not read; the response must be lower-case hex.
TEST_F(Digest, VerifierCases) {
    // One row sets which parameter is dropped or altered. With "other.realm", for example, the
    // header names that realm while the response is still hashed over example.com, and the request
    // passes.
    struct verifier_case {
        const char* name;
        bool omit_user;
        bool omit_uri;
        bool upper_case;
        const char* credential_realm;
        bool expect_pass;
    };
    const verifier_case cases[] = {
        {"complete", false, false, false, "example.com", true},
        {"without username", true, false, false, "example.com", true},
        {"without uri", false, true, false, "example.com", true},
        {"realm parameter not read", false, false, false, "other.realm", true},
        {"upper-case hex fails", false, false, true, "example.com", false},
    };
    for (const auto& c : cases) {
        sent.clear();
        // A new nonce for each row, because both a pass and a wrong response spend the one they
        // used.
        str nonce = challenge_once();
        std::string resp = answer(nonce, "100", "example.com", "secret", "INVITE", request_uri);
        if (c.upper_case) std::transform(resp.begin(), resp.end(), resp.begin(), ::toupper);
        sip_packet r = make_request("INVITE", {auth_header(nonce, resp, c.omit_user ? nullptr : "100",
                                                           c.omit_uri ? nullptr : request_uri, c.credential_realm)});
        sent.clear();
        // Negated because check returns true for a refused request, while expect_pass is true for
        // an accepted one.
        EXPECT_EQ(!check(r), c.expect_pass) << c.name;
    }
}

// A client that answers with qop=auth fails: the check is always without qop.
TEST_F(Digest, QopAnswerFails) {
    str nonce = challenge_once();
    std::string resp = compute_digest_response(nonce, user, realm, pass, str("REGISTER"), str(request_uri),
                                               str("auth"), str("00000001"), str("abcd1234"))
                           .to_string();
    // The header carries the same qop, nc and cnonce that went into the hash, so the answer is
    // consistent in itself. It fails because the server hashes without these values and gets a
    // different result.
    sip_packet r = make_request("REGISTER", {auth_header(nonce, resp) + ",qop=auth,nc=00000001,cnonce=\"abcd1234\""});
    EXPECT_TRUE(check(r));
}

TEST_F(Digest, FailuresGetFreshChallenge) {
    str nonce = challenge_once();
    std::string right = answer(nonce, "100", "example.com", "secret", "REGISTER", request_uri);
    // In order: no parameters, a user name alone, a correct hash for user 200 where 100 is
    // expected, a correct hash sent with an unknown nonce, a very long value without a scheme, a
    // very long user name with the issued nonce, and stray separators with an open quote. The two
    // that name the issued nonce do so for a different user, which is why they leave it unspent.
    const std::vector<std::string> bad = {
        "Authorization: Digest",
        "Authorization: Digest username=\"100\"",
        auth_header(nonce, answer(nonce, "200", "example.com", "secret", "REGISTER", request_uri), "200"),
        auth_header(str("0123456789abcdef0123456789abcdef"), right),
        "Authorization: " + std::string(200000, 'x'),
        "Authorization: Digest username=\"" + std::string(100000, 'u') + "\",nonce=\"" + nonce.to_string() + "\"",
        "Authorization: Digest ,,,,=,=\"\",\"unterminated",
    };
    for (const auto& h : bad) {
        sent.clear();
        // The message is cut to 60 characters, because one of the headers is over 200000 long.
        EXPECT_TRUE(check(make_request("REGISTER", {h}))) << h.substr(0, 60);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].status, 401);
        EXPECT_FALSE(sent[0].get_header(c_www_authenticate).empty()) << h.substr(0, 60);
        EXPECT_TRUE(sent[0].get_header(c_warning).empty());
    }
    // None of these named the issued nonce with a wrong response for our
    // user, so that nonce is still good.
    sent.clear();
    EXPECT_FALSE(check(make_request("REGISTER", {auth_header(nonce, right)})));
}

// A known nonce with a wrong response: 401 with the Warning and no new
// challenge, and the nonce is spent, so the right password with the same
// nonce does not pass afterwards.
TEST_F(Digest, WrongPasswordWarnsAndSpendsTheNonce) {
    str nonce = challenge_once();
    sent.clear();
    EXPECT_TRUE(check(make_request(
        "REGISTER", {auth_header(nonce, answer(nonce, "100", "example.com", "guess", "REGISTER", request_uri))})));
    // ASSERT rather than EXPECT, since the next lines index sent[0] and would read past the end of
    // an empty vector.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 401);
    EXPECT_EQ(sent[0].get_header(c_warning).to_string(), "399 example.com Password does not match");
    EXPECT_TRUE(sent[0].get_header(c_www_authenticate).empty());
    EXPECT_FALSE(nonces.contains(nonce));

    sent.clear();
    EXPECT_TRUE(check(make_request(
        "REGISTER", {auth_header(nonce, answer(nonce, "100", "example.com", "secret", "REGISTER", request_uri))})));
    // A challenge here instead of the Warning shows that the nonce is now treated as unknown,
    // although the password is right this time.
    EXPECT_FALSE(sent[0].get_header(c_www_authenticate).empty());
}

// Two Authorization headers, the first wrong and the second right (same
// nonce): the request passes.
TEST_F(Digest, SecondHeaderValid) {
    // Both values use one nonce, so this also fixes the order of work: a wrong value must not
    // spend the nonce until the remaining values have been tried.
    str nonce = challenge_once();
    sip_packet r = make_request(
        "REGISTER", {auth_header(nonce, answer(nonce, "100", "example.com", "wrong", "REGISTER", request_uri)),
                     auth_header(nonce, answer(nonce, "100", "example.com", "secret", "REGISTER", request_uri))});
    sent.clear();
    EXPECT_FALSE(check(r));
    EXPECT_TRUE(sent.empty());
}

// The Warning depends on the last value that named the expected user (or no
// user): a later value for another user does not change it.
TEST_F(Digest, WarningFollowsLastValueForTheUser) {
    str nonce = challenge_once();
    // The first value names user 100 with a known nonce and a wrong response, which calls for the
    // Warning. The second has the same nonce but another user, and must not turn the result into a
    // plain challenge.
    sip_packet r = make_request(
        "REGISTER", {auth_header(nonce, answer(nonce, "100", "example.com", "wrong", "REGISTER", request_uri)),
                     auth_header(nonce, "00000000000000000000000000000000", "someone-else")});
    sent.clear();
    EXPECT_TRUE(check(r));
    EXPECT_FALSE(sent[0].get_header(c_warning).empty());
}

// The verifier on its own: nonce_known is set by a value for the expected
// user (or none) and left alone by a value for someone else.
TEST_F(Digest, VerifyFlagsKnownNonce) {
    str nonce("00112233445566778899aabbccddeeff");
    // Put into the table directly, so the verifier can be tested without a challenge round.
    nonces.insert(nonce, rtimestamp::now());
    bool known = false;
    // The verifier takes the header's value, so the 15 characters of "Authorization: " are cut
    // off.
    str wrong = str::from(auth_header(nonce, std::string(32, '0')).substr(15));
    EXPECT_FALSE(verify_digest_credentials(wrong, str("REGISTER"), str(request_uri), realm, user, pass, nonces, known));
    EXPECT_TRUE(known);
    str other = str::from(auth_header(nonce, std::string(32, '0'), "999").substr(15));
    EXPECT_FALSE(verify_digest_credentials(other, str("REGISTER"), str(request_uri), realm, user, pass, nonces, known));
    // The flag is still true from the call before, which is how the test sees that a value for
    // user 999 leaves it alone.
    EXPECT_TRUE(known);
    str right = str::from(auth_header(nonce, answer(nonce, "100", "example.com", "secret", "REGISTER", request_uri)).substr(15));
    // Set again by hand, so that the false below can only come from the call. The nonce is still
    // usable after two failed calls, which shows that a failed verification does not remove it;
    // that happens in the challenge code.
    known = true;
    EXPECT_TRUE(verify_digest_credentials(right, str("REGISTER"), str(request_uri), realm, user, pass, nonces, known));
    EXPECT_FALSE(known);
    EXPECT_FALSE(nonces.contains(nonce));
}

TEST_F(Digest, TableLimitDropsSmallestTexts) {
    // Repeats the table's rule in a sorted set: before a nonce is added, the smallest texts go
    // until 256 are left. Nonces are random, so what is dropped is unrelated to age.
    std::set<std::string> model;
    for (int i = 0; i < 300; i++) {
        sent.clear();
        ASSERT_TRUE(check(make_request("REGISTER")));
        while (model.size() > 256) model.erase(model.begin());
        // Added after the trimming, so a new nonce is not dropped in its own round. With 257 held,
        // the next round cuts to 256 and adds one, which is why the size settles at 257 and not
        // 256.
        model.insert(issued_nonce().to_string());
    }
    EXPECT_EQ(nonces.size(), 257);
    std::set<std::string> held;
    for (const auto& e : nonces.entries) held.insert(e.first.to_string());
    EXPECT_EQ(held, model);
}

// A right answer with an expired nonce gets a fresh 401 with stale=true;
// a wrong one a plain fresh challenge.
TEST_F(Digest, ExpiredNonceIsStale) {
    // One second past the lifetime. The table takes the timestamp as an argument, so the test
    // needs no waiting.
    rtimestamp old_time = rtimestamp::now() - rtimestamp::from_seconds(nonce_table::lifetime_seconds + 1);
    str nonce("00112233445566778899aabbccddeeff");
    nonces.insert(nonce, old_time);
    EXPECT_TRUE(check(make_request(
        "REGISTER", {auth_header(nonce, answer(nonce, "100", "example.com", "secret", "REGISTER", request_uri))})));
    ASSERT_EQ(sent.size(), 1u);
    str www = sent[0].get_header(c_www_authenticate);
    // stale=true tells the client that its password was right and only the nonce was too old, so
    // it can retry without asking the user again.
    EXPECT_NE(www.find(",stale=true"), -1) << www.to_string();
    EXPECT_NE(issued_nonce(), nonce);
    EXPECT_FALSE(nonces.contains(nonce));

    sent.clear();
    // Inserted again because the round above removed it.
    nonces.insert(nonce, old_time);
    EXPECT_TRUE(check(make_request(
        "REGISTER", {auth_header(nonce, answer(nonce, "100", "example.com", "nope", "REGISTER", request_uri))})));
    www = sent[0].get_header(c_www_authenticate);
    EXPECT_FALSE(www.empty());
    // With a wrong password the client must not be told that only the nonce was at fault. There is
    // no Warning either, unlike a wrong answer to a nonce that is still current.
    EXPECT_EQ(www.find("stale"), -1);
    EXPECT_TRUE(sent[0].get_header(c_warning).empty());

    // Expired nonces leave the table before a new one is added.
    nonces.clear();
    nonces.insert(nonce, old_time);
    sent.clear();
    EXPECT_TRUE(check(make_request("REGISTER")));
    // One entry is left, the nonce just issued; the expired one was cleared although this request
    // did not mention it.
    EXPECT_EQ(nonces.size(), 1);
    EXPECT_FALSE(nonces.contains(nonce));
}

TEST_F(Digest, EmptyPassword) {
    // No user name at all: nothing to check.
    user = str();
    pass = str();
    EXPECT_FALSE(check(make_request("INVITE")));
    EXPECT_TRUE(sent.empty());

    // A user without password: refused unless the setting allows it.
    user = str("100");
    EXPECT_TRUE(check(make_request("INVITE")));
    ASSERT_EQ(sent.size(), 1u);
    // A 403 and not a 401: with no password on record there is nothing a client could answer
    // correctly.
    EXPECT_EQ(sent[0].status, 403);
    EXPECT_EQ(sent[0].reason.to_string(), "Forbidden");
    EXPECT_FALSE(sent[0].get_header(c_user_agent).empty());

    set_setting_raw(s_allow_empty_passwords, str("true"));
    sent.clear();
    // With the setting on, the request passes without any credentials and without a challenge.
    EXPECT_FALSE(check(make_request("INVITE")));
    EXPECT_TRUE(sent.empty());
}

TEST_F(Digest, UntrustedSource) {
    sip_packet r = make_request("REGISTER");
    // An empty list, or one made of blanks and line ends, means no restriction on the source.
    EXPECT_FALSE(reject_untrusted_source(r, str("")));
    EXPECT_FALSE(reject_untrusted_source(r, str(" \t\r\n ")));
    // Entries are separated by blanks and one match is enough; here the second one equals the peer
    // 127.0.0.1.
    EXPECT_FALSE(reject_untrusted_source(r, str("10.0.0.1 127.0.0.1")));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(reject_untrusted_source(r, str("10.0.0.0/8")));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 403);
    EXPECT_FALSE(sent[0].get_header(c_user_agent).empty());
    EXPECT_TRUE(sent[0].get_header(c_www_authenticate).empty());
}

TEST_F(Digest, RegistrationChecks) {
    reg_in reg;
    reg.realm = realm;
    reg.auth_user = user;
    reg.auth_password = pass;

    sip_packet r = make_request("REGISTER");
    // A request already marked authenticated passes without carrying any credentials.
    r.authenticated = true;
    EXPECT_FALSE(challenge_registration(reg, r));

    EXPECT_TRUE(challenge_registration(reg, make_request("REGISTER")));
    str nonce = issued_nonce();
    EXPECT_EQ(reg.nonces.size(), 1);
    // Used twice below: first refused for its source address, then accepted. The second use works
    // only because the refusal happens before the nonce is looked at and spent.
    sip_packet good = make_request(
        "REGISTER", {auth_header(nonce, answer(nonce, "100", "example.com", "secret", "REGISTER", request_uri))});

    // An untrusted source is refused before any digest check, even with
    // valid credentials; no nonce is made.
    reg.trusted = str("192.0.2.1");
    sent.clear();
    EXPECT_TRUE(challenge_registration(reg, good));
    EXPECT_EQ(sent[0].status, 403);
    // Still the one nonce from the first challenge, neither spent nor joined by another.
    EXPECT_EQ(reg.nonces.size(), 1);

    reg.trusted = str("127.0.0.1");
    sent.clear();
    EXPECT_FALSE(challenge_registration(reg, good));
}

TEST_F(Digest, TrunkAndPublisherUseRequestHostAsRealm) {
    trunk t;
    t.account_user = str("trunkuser");
    t.account_password = str("tp");
    // The realm comes from the host of the request URI, in lower case and without the port:
    // Gateway.Example.NET:5060 becomes gateway.example.net.
    EXPECT_TRUE(challenge_trunk_request(t, make_request("MESSAGE", {}, "sip:Gateway.Example.NET:5060")));
    EXPECT_NE(sent[0].get_header(c_www_authenticate).find("realm=\"gateway.example.net\""), -1);

    publisher p;
    p.user = str("200");
    p.password = str("pp");
    p.request = make_request("PUBLISH", {}, "sip:200@Presence.Example.ORG");
    sent.clear();
    EXPECT_TRUE(challenge_publisher_request(p, p.request));
    str nonce = issued_nonce();
    EXPECT_NE(sent[0].get_header(c_www_authenticate).find("realm=\"presence.example.org\""), -1);
    // The hash needs two spellings of the host: lower case in the realm, as the challenge gave it,
    // and the original mixed case in the URI, as it stands in the request line.
    sip_packet good = make_request("PUBLISH",
                                   {auth_header(nonce,
                                                answer(nonce, "200", "presence.example.org", "pp", "PUBLISH",
                                                       "sip:200@Presence.Example.ORG"),
                                                "200", "sip:200@Presence.Example.ORG")},
                                   "sip:200@Presence.Example.ORG");
    sent.clear();
    EXPECT_FALSE(challenge_publisher_request(p, good));
    EXPECT_TRUE(sent.empty());
}

TEST_F(Digest, CallLegRules) {
    // The flags in the table are positional: invite_done, then the CANCEL, BYE and other flags,
    // then authenticated, and last the expected result. "CANCEL with flag" has its true in the
    // second place.
    struct leg_case {
        const char* name;
        const char* method;
        bool invite_done, challenge_cancel, challenge_bye, challenge_other, authenticated;
        bool challenged;
    };
    // Before invite_done, an INVITE is challenged without a flag, while CANCEL and BYE need their
    // own. Afterwards the BYE flag no longer counts and INFO follows challenge_other. ACK passes
    // even with the flags set, as SIP has no response to an ACK that could carry a challenge.
    const leg_case cases[] = {
        {"INVITE challenged", "INVITE", false, false, false, false, false, true},
        {"marked authenticated", "INVITE", false, false, false, false, true, false},
        {"ACK never", "ACK", false, true, true, true, false, false},
        {"CANCEL without flag", "CANCEL", false, false, false, false, false, false},
        {"CANCEL with flag", "CANCEL", false, true, false, false, false, true},
        {"BYE without flag", "BYE", false, false, false, false, false, false},
        {"BYE with flag", "BYE", false, false, true, false, false, true},
        {"progressed leg: BYE with flag passes", "BYE", true, false, true, false, false, false},
        {"progressed leg: INFO passes", "INFO", true, false, false, false, false, false},
        {"progressed leg with ChallengeOther", "INFO", true, false, false, true, false, true},
        {"progressed leg with ChallengeOther: ACK", "ACK", true, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        call_port leg;
        leg.policy_realm = realm;
        leg.credential_user = user;
        leg.credential_password = pass;
        leg.invite_done = c.invite_done;
        leg.challenge_cancel = c.challenge_cancel;
        leg.challenge_bye = c.challenge_bye;
        leg.challenge_other = c.challenge_other;
        sip_packet r = make_request(c.method);
        r.authenticated = c.authenticated;
        sent.clear();
        EXPECT_EQ(challenge_call_request(leg, r), c.challenged) << c.name;
        // Checks that the return value and the sending agree: one response when challenged, none
        // when let through.
        EXPECT_EQ(sent.size(), c.challenged ? 1u : 0u) << c.name;
    }
    call_port leg;
    leg.credential_user = user;
    leg.credential_password = pass;
    leg.trusted = str("10.1.1.1");
    sent.clear();
    EXPECT_TRUE(challenge_call_request(leg, make_request("INVITE")));
    EXPECT_EQ(sent[0].status, 403);
}

// Credentials text and verifier agree: what the exchange sends as a client
// passes its own server check.
TEST_F(Digest, OwnCredentialsPassOwnCheck) {
    str nonce = challenge_once();
    str www = sent.back().get_header(c_www_authenticate);
    sip_packet r = make_request("REGISTER");
    // The last argument is a call leg's index; -1 means that the request belongs to no leg.
    ASSERT_TRUE(add_challenge_answer(r, {www}, {}, user, pass, -1));
    sent.clear();
    EXPECT_FALSE(check(r));
}

// --- credentials the exchange sends -------------------------------------------

std::string param(const str& creds, const char* name) {
    return find_param_value(creds.rest_from_word(1, ' '), str(name), ',').to_string();
}

// Answered challenges are remembered in global call legs and trunks, so these are emptied before
// and after a test. Otherwise a count or nonce left by one test would show up in the next.
class Credentials : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& l : call_ports) l.digest.clear();
        srvtrunks.clear();
        trunk::index_callid.clear();
    }
    void TearDown() override { SetUp(); }
};

// Without qop: the fixed order, no blanks, every value quoted.
TEST_F(Credentials, ExactTextWithoutQop) {
    // The challenge asks for SHA-256, but the answer is computed and labelled as MD5. The realm is
    // the one from the challenge, not "dflt".
    str v = answer_challenge_header(c_authorization, str("cid"),
                                    {str("Digest realm=\"r.example\", nonce=\"abc\", algorithm=SHA-256")},
                                    str("dflt"), str("REGISTER"), str("sip:r.example"), str("100"), str("pw"), -1);
    str resp = compute_digest_response(str("abc"), str("100"), str("r.example"), str("pw"), str("REGISTER"),
                                       str("sip:r.example"), str(), str(), str());
    EXPECT_EQ(v.to_string(), "Digest realm=\"r.example\",nonce=\"abc\",response=\"" + resp.to_string() +
                                 "\",username=\"100\",uri=\"sip:r.example\",algorithm=MD5");
}

TEST_F(Credentials, AuthOfferedIsAnsweredAndRemembered) {
    // Of the two offered qop values auth is picked, though it comes second. The final argument, 7,
    // is the leg whose state is examined below.
    str v = answer_challenge_header(
        c_proxy_authorization, str("cid"),
        {str("Digest realm=\"r\",nonce=\"n1\",qop=\"auth-int,auth\",opaque=\"op\"")}, str("d"),
        str("INVITE"), str("sip:200@r"), str("100"), str("pw"), 7);
    std::string text = v.to_string();
    EXPECT_NE(text.find(",qop=\"auth\",nc=00000001,cnonce=\""), std::string::npos) << text;
    EXPECT_NE(text.find(",opaque=\"op\",algorithm=MD5"), std::string::npos) << text;
    // The suffix ",algorithm=MD5" is 14 characters long, so this shows that algorithm is the last
    // parameter.
    EXPECT_EQ(text.substr(text.size() - 14), ",algorithm=MD5");
    // The cnonce is random, so it is read back from the text and used to recompute the response.
    std::string cnonce = param(v, "cnonce");
    EXPECT_EQ(cnonce.size(), 8u);
    EXPECT_EQ(param(v, "response"),
              compute_digest_response(str("n1"), str("100"), str("r"), str("pw"), str("INVITE"), str("sip:200@r"),
                                      str("auth"), str("00000001"), str::from(cnonce))
                  .to_string());

    // What a later request on this leg needs to authenticate without a new challenge. nc holds the
    // count last used, so 1 here means the next request goes out with 2. The header name is kept
    // as well, so that the same kind of header is sent again.
    const digest_state& s = call_ports[7].digest;
    EXPECT_EQ(s.qop.to_string(), "auth");
    EXPECT_EQ(s.nc, 1);
    EXPECT_EQ(s.realm.to_string(), "r");
    EXPECT_EQ(s.nonce.to_string(), "n1");
    EXPECT_EQ(s.user.to_string(), "100");
    EXPECT_EQ(s.password.to_string(), "pw");
    EXPECT_EQ(s.opaque.to_string(), "op");
    EXPECT_EQ(s.header.to_string(), "Proxy-Authorization");
}

TEST_F(Credentials, QopWithoutAuth) {
    // None of these counts as an offer of auth: the name must be in lower case, and an item
    // holding just a blank keeps the auth after it from being found. Empty items do no such harm,
    // as the last challenge in this test shows.
    const char* offers[] = {"auth-int", "auth-int, ,auth", "AUTH"};
    for (const char* q : offers) {
        str v = answer_challenge_header(c_authorization, str("cid"),
                                        {str::format("Digest realm=\"r\",nonce=\"n\",qop=\"%S\"", q)}, str("d"),
                                        str("INVITE"), str("sip:x"), str("u"), str("p"), 3);
        EXPECT_EQ(v.find("qop="), -1) << q;
        // An answer without qop leaves nothing remembered on the leg.
        EXPECT_TRUE(call_ports[3].digest.qop.empty()) << q;
    }
    str v = answer_challenge_header(c_authorization, str("cid"),
                                    {str("Digest realm=\"r\",nonce=\"n\",qop=\",,auth-int,,auth\"")}, str("d"),
                                    str("INVITE"), str("sip:x"), str("u"), str("p"), 3);
    EXPECT_NE(v.find("qop=\"auth\""), -1);
}

TEST_F(Credentials, RememberedChallengeCountsUp) {
    call_port& leg = call_ports[5];
    // With no challenge answered on this leg yet there is nothing to build from, and the result is
    // empty.
    EXPECT_TRUE(build_call_authorization(leg, str("BYE"), str("sip:x")).empty());
    answer_challenge_header(c_authorization, str("cid"), {str("Digest realm=\"r\",nonce=\"n9\",qop=\"auth\"")},
                            str("d"), str("INVITE"), str("sip:x"), str("u"), str("p"), 5);
    std::set<std::string> cnonces;
    // Starts at 2 because the answer above used count 1. The nine rounds end with nc at 10 and
    // must give nine different cnonces.
    for (int i = 2; i <= 10; i++) {
        str v = build_call_authorization(leg, str("INFO"), str("sip:x"));
        char nc[16];
        snprintf(nc, sizeof nc, "%08d", i);
        EXPECT_EQ(param(v, "nc"), nc);
        EXPECT_NE(v.find(str::format(",nc=%S,", nc)), -1) << "nc is not quoted";
        EXPECT_EQ(param(v, "nonce"), "n9");
        cnonces.insert(param(v, "cnonce"));
        // The response is hashed over the new method, INFO, with the new count and cnonce; only
        // the nonce and the account come from the answered INVITE.
        EXPECT_EQ(param(v, "response"),
                  compute_digest_response(str("n9"), str("u"), str("r"), str("p"), str("INFO"), str("sip:x"),
                                          str("auth"), str::from(nc), str::from(param(v, "cnonce")))
                      .to_string());
    }
    EXPECT_EQ(cnonces.size(), 9u);
    EXPECT_EQ(leg.digest.nc, 10);
}

TEST_F(Credentials, AddChallengeAnswer) {
    sip_packet r = make_request("INVITE");
    // Both kinds: only WWW-Authenticate is answered.
    ASSERT_TRUE(add_challenge_answer(r, {str("Digest realm=\"a\",nonce=\"1\"")},
                                     {str("Digest realm=\"b\",nonce=\"2\"")}, str("u"), str("p"), -1));
    EXPECT_EQ(r.get_headers(c_authorization).size(), 1u);
    EXPECT_TRUE(r.get_headers(c_proxy_authorization).empty());

    // WWW of another scheme, Proxy Digest: Proxy-Authorization.
    sip_packet r2 = make_request("INVITE");
    // The scheme name is matched without regard to case, so "digest" counts, while Basic is passed
    // over.
    ASSERT_TRUE(add_challenge_answer(r2, {str("Basic realm=\"a\"")}, {str("digest realm=\"b\",nonce=\"2\"")},
                                     str("u"), str("p"), -1));
    EXPECT_TRUE(r2.get_headers(c_authorization).empty());
    EXPECT_EQ(param(r2.get_header(c_proxy_authorization), "realm"), "b");

    // Only the first Digest challenge; no realm: the From host in lower case.
    sip_packet r3 = make_request("INVITE");
    // Basic is skipped and the first Digest challenge wins, even though another one follows.
    ASSERT_TRUE(add_challenge_answer(r3, {str("Basic x"), str("Digest nonce=\"first\""), str("Digest nonce=\"second\"")},
                                     {}, str("u"), str("p"), -1));
    str v = r3.get_header(c_authorization);
    EXPECT_EQ(param(v, "nonce"), "first");
    EXPECT_EQ(param(v, "realm"), "example.com");
    EXPECT_EQ(param(v, "uri"), request_uri);

    // No Digest challenge at all.
    sip_packet r4 = make_request("INVITE");
    // False tells the caller that the request was left without credentials, so sending it again
    // would gain nothing.
    EXPECT_FALSE(add_challenge_answer(r4, {str("Basic realm=x")}, {}, str("u"), str("p"), -1));
    EXPECT_TRUE(r4.headers.empty() || r4.get_header(c_authorization).empty());
}

TEST_F(Credentials, TrunkRegisterRemembered) {
    trunk& t = srvtrunks[str("gw")];
    t.name = str("gw");
    // Links the Call-ID of a registration to its trunk's name. Remembering the challenge needs
    // both this entry and the method REGISTER; the two calls before the REGISTER below each lack
    // one of them.
    trunk::index_callid[str("reg-call")] = str("gw");
    const std::vector<str> ch = {str("Digest realm=\"gw\",nonce=\"tn\",qop=\"auth\"")};

    // A leg-less request that is not a trunk REGISTER is answered, not remembered.
    str v = answer_challenge_header(c_authorization, str("other"), ch, str("d"), str("REGISTER"), str("sip:gw"),
                                    str("u"), str("p"), -1);
    EXPECT_FALSE(v.empty());
    EXPECT_TRUE(t.digest.qop.empty());
    answer_challenge_header(c_authorization, str("reg-call"), ch, str("d"), str("INVITE"), str("sip:gw"), str("u"),
                            str("p"), -1);
    EXPECT_TRUE(t.digest.qop.empty());

    answer_challenge_header(c_authorization, str("reg-call"), ch, str("d"), str("REGISTER"), str("sip:gw"), str("u"),
                            str("p"), -1);
    EXPECT_EQ(t.digest.header.to_string(), "Authorization");
    str next = build_trunk_authorization(t, str("REGISTER"), str("sip:gw"));
    // The answer to the challenge used count 1, so the next registration continues with 2 on the
    // same nonce.
    EXPECT_EQ(param(next, "nc"), "00000002");

    // A later challenge without auth leaves the state as it was.
    answer_challenge_header(c_authorization, str("reg-call"), {str("Digest realm=\"gw\",nonce=\"zz\"")}, str("d"),
                            str("REGISTER"), str("sip:gw"), str("u"), str("p"), -1);
    EXPECT_EQ(t.digest.nonce.to_string(), "tn");
    EXPECT_EQ(t.digest.nc, 2);
}

// Values from a challenge cannot end the header line they are copied into.
TEST_F(Credentials, HostileChallengeValuesStayInTheirQuotes) {
    // Line breaks are planted in the realm, the opaque value and the user name, and the nonce
    // holds an escaped quote. If a break got through, the rest of the value would be read as a
    // header line of its own, such as the Via here.
    str v = answer_challenge_header(c_authorization, str("cid"),
                                    {str("Digest realm=\"a\r\nVia: evil\",nonce=\"x\\\"y\",opaque=\"o\nX: 1\"")},
                                    str("d"), str("INVITE"), str("sip:x"), str("u\r\n"), str("p"), -1);
    EXPECT_EQ(v.find("\r"), -1);
    EXPECT_EQ(v.find("\n"), -1);
}

}  // namespace
