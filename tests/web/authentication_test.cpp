// Request authentication by client certificate and Basic credentials (with
// the 5-second pause taken with main_mutex free), and the domain check of
// sessions acting on users, trunks and dial plans.
#include "web/authentication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/accounts.h"
#include "core/text.h"
#include "core/main_mutex.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "config/phone_number.h"
#include "web_fixture.h"

using web_test::s;

namespace {

// Seconds asked for by each pause, in order of the calls. checking_sleeper appends to it, so a
// test that counts pauses has to clear it before each request.
std::vector<int> pauses;
// Set by checking_sleeper and read in TearDown, so a pause taken with the mutex held fails
// whichever test caused it.
std::atomic<bool> mutex_was_held{false};

// Sleeps not at all; checks that another thread can take main_mutex meanwhile.
void checking_sleeper(int seconds) {
    pauses.push_back(seconds);
    if (main_mutex.held_by_this_thread()) mutex_was_held = true;
    std::atomic<bool> taken{false};
    // The lock is tried from a second thread because the question is whether others can go on
    // during the pause; this thread getting the mutex would not show that.
    std::thread other([&] {
        main_mutex.lock();
        taken = true;
        main_mutex.unlock();
    });
    // The join comes before taken is read, so the answer is settled, and the lambda's references
    // to this frame end before the function returns.
    other.join();
    if (!taken) mutex_was_held = true;
}

// "Basic " and the Base64 of the credentials, as curl -u writes them.
str basic(const std::string& credentials) { return str("Basic ") + base64_encode(s(credentials), 0); }

// Three domains with one account each. The test bodies run with main_mutex held, from the end of
// SetUp to the start of TearDown, so a pause inside authenticate passes only if the mutex is given
// up around the sleeper call and this thread has it back for the unlock in TearDown.
class authentication : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        home = web_test::add_domain("home.example", "provsecret");
        other = web_test::add_domain("other.example", "");
        factory = web_test::add_domain("factory.example", "");
        // factory keeps prov_pass at the built-in default, so that a case can show the default
        // being refused where the changed value of home is accepted.
        domains.set(factory, str("prov_pass"), get_default_domain_password(), false, false);
        // The colons in this password show that credentials are split at the first ':' only.
        alice = web_test::add_extension(home, "41", "pa:ss:word");
        // bob and carol have an empty web_pass, so no login of theirs can succeed by account
        // password.
        bob = web_test::add_extension(other, "42", "");
        carol = web_test::add_extension(factory, "43", "");
        pauses.clear();
        mutex_was_held = false;
        // slowdown_sleeper is a global hook. The old value is kept for TearDown, as later tests
        // would otherwise go on using the checking version.
        saved_sleeper = slowdown_sleeper;
        slowdown_sleeper = checking_sleeper;
        old_bypass = lock_bypass;
        // The bypass goes off before the mutex is taken and comes back only after it is released,
        // so lock and unlock run under the same setting.
        lock_bypass = false;
        main_mutex.lock();
    }
    void TearDown() override {
        main_mutex.unlock();
        lock_bypass = old_bypass;
        slowdown_sleeper = saved_sleeper;
        EXPECT_FALSE(mutex_was_held);
    }
    int home = 0, other = 0, factory = 0, alice = 0, bob = 0, carol = 0;
    bool old_bypass = true;
    void (*saved_sleeper)(int) = nullptr;
};

TEST_F(authentication, basic_credentials_find_domain_account_and_password) {
    const struct {
        std::string credentials;   // decoded, as curl -u user:password sends them
        std::string host;
        bool ok;
        int user;     // 0: none found
        int domain;   // which domain was found: 1 home, 2 other, 3 factory, 0 none
        int pause;    // seconds paused
    } cases[] = {
        {"41:pa:ss:word", "home.example", true, 1, 1, 0},               // ':' in the password is kept
        {"41:pa", "home.example", false, 1, 1, 5},
        {"41;domain=home.example:pa:ss:word", "other.example", true, 1, 1, 0},   // parameter beats Host
        {"41@home.example:pa:ss:word", "other.example", true, 1, 1, 0},          // '@' beats Host
        {"41@home.example@x:pa:ss:word", "", true, 1, 1, 0},
        {"41@other.example;domain=home.example:provsecret", "", true, 1, 1, 0},  // changed prov_pass
        {"42:", "other.example", false, 2, 2, 5},                       // empty web_pass never matches
        {"42:provsecret", "other.example", false, 2, 2, 5},
        {"43:" + get_default_domain_password().to_string(), "factory.example", false, 3, 3, 5},
        {":pa:ss:word", "home.example", false, 0, 1, 0},                // empty name: no pause
        {"99:x", "home.example", false, 0, 1, 5},
        {"41:pa:ss:word", "nowhere.example", false, 0, 0, 5},
        {"41", "home.example", false, 1, 1, 5},                          // no ':'
        {"41;domain=:pa:ss:word", "home.example", false, 0, 0, 5},      // an empty parameter is no Host
        {"41@:pa:ss:word", "home.example", false, 0, 0, 5},
    };
    // Row numbers are known only after SetUp, so the table holds small indexes and these arrays
    // translate them. Index 0 stands for nothing found.
    int users_by_index[] = {0, alice, bob, carol};
    int domains_by_index[] = {0, home, other, factory};
    for (auto& c : cases) {
        http_request r(0, false);
        pauses.clear();
        // Both start at -1, so an expected 0 proves that authenticate wrote the value itself.
        int user = -1, domain = -1;
        std::string header = "GET /x HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n";
        EXPECT_EQ(r.authenticate(s(header), basic(c.credentials), user, domain), c.ok) << c.credentials;
        EXPECT_EQ(domain, domains_by_index[c.domain]) << c.credentials;
        // user is compared only where a domain is expected; in the rows without a domain its value
        // is left open.
        if (c.domain) {
            EXPECT_EQ(user, users_by_index[c.user]) << c.credentials;
        }
        // Comparing whole vectors checks the number of pauses as well as their length: a second
        // pause of 5 seconds would fail.
        EXPECT_EQ(pauses, c.pause ? std::vector<int>{c.pause} : std::vector<int>{}) << c.credentials;
    }
}

TEST_F(authentication, broken_authorization_values_fail_with_the_pause) {
    const char* values[] = {"Basic", "Basic !!!***", "", "Basic \xff\xfe", "Digest",
                            "Basic QUJD", "   ", "x y z"};
    for (const char* v : values) {
        http_request r(0, false);
        pauses.clear();
        int user = 0, domain = 0;
        // The Host names an existing domain, so the refusal comes from the authorization value and
        // not from an unknown domain.
        EXPECT_FALSE(r.authenticate(str("GET / HTTP/1.1\r\nHost: home.example\r\n\r\n"), str(v), user, domain)) << v;
        // At most one pause is accepted here; unlike the table above, this does not demand one.
        EXPECT_LE(pauses.size(), 1u);
    }
    // The scheme word is not examined.
    http_request r(0, false);
    int user = 0, domain = 0;
    // The header text has no request line either: the Host field alone is enough to find the
    // domain.
    EXPECT_TRUE(r.authenticate(str("Host: home.example\r\n\r\n"), str("Whatever ") + base64_encode(str("41:pa:ss:word"), 0),
                               user, domain));
}

// Parsing alone, without any lookup. In "a@d1@d2:p" the second '@' part is dropped and d1 remains;
// blanks around a parameter's name and value are trimmed, so "; domain = d3 ;" gives d3. Without a
// ':' the whole text is the name and the password stays empty.
TEST_F(authentication, credential_parts) {
    const struct {
        std::string decoded, account, domain, password;
    } cases[] = {
        {"a:b:c", "a", "", "b:c"},
        {"a@d1@d2:p", "a", "d1", "p"},
        {"a;x=1; domain = d3 ;y=2:p", "a", "d3", "p"},
        {"a@d1;domain=d3:p", "a", "d3", "p"},
        {"only-name", "only-name", "", ""},
        {":", "", "", ""},
    };
    for (auto& c : cases) {
        basic_credentials b = read_basic_credentials(basic(c.decoded));
        EXPECT_EQ(b.account.to_string(), c.account) << c.decoded;
        EXPECT_EQ(b.domain.to_string(), c.domain) << c.decoded;
        EXPECT_EQ(b.password.to_string(), c.password) << c.decoded;
    }
}

TEST_F(authentication, client_certificate_names_a_bound_hardware_address) {
    test_support::marked_log log(true);
    int m = macs.create_row(false);
    // Stored in capitals and looked up in small letters below, so the match must ignore case.
    macs.set(m, str("adr"), str("0004F2AABBCC"), false, false);
    // The user column holds the row number of the extension as text; the domain is then reached
    // through that extension.
    macs.set(m, str("user"), str::format("%d", alice), false, false);
    int user = 0, domain = 0;
    EXPECT_TRUE(find_certificate_account(str("0004f2aabbcc"), user, domain));
    EXPECT_EQ(user, alice);
    EXPECT_EQ(domain, home);
    EXPECT_EQ(log.count("User 41@home.example authenticated by client certificate"), 1);
    // Reset after the successful lookup, so that the check at the end shows that failed ones leave
    // user at 0.
    user = domain = 0;
    EXPECT_FALSE(find_certificate_account(str("0004f2aabbcd"), user, domain));
    EXPECT_FALSE(find_certificate_account(str(), user, domain));
    EXPECT_EQ(user, 0);
}

// Rights 0 pass without the row being looked at, even for 99999. Other sessions need a domain of
// their own that equals the domain of the row named by the parameter; a missing parameter, row 0
// or an unknown kind is refused.
TEST_F(authentication, domain_access_of_sessions) {
    test_support::marked_log log(true);
    int trunk = trunks.create_row(false);
    trunks.set(trunk, str("domain"), str::format("%d", other), false, false);
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("domain"), str::format("%d", other), false, false);
    int plan_without = dial_plan.create_row(false);
    int own_trunk = trunks.create_row(false);
    trunks.set(own_trunk, str("domain"), str::format("%d", home), false, false);
    const struct {
        int rights;
        int session_domain;
        const char* kind;
        int row;   // -1: parameter absent
        bool ok;
    } cases[] = {
        {0, 0, "id", 99999, true},          // administrators always pass
        {1, home, "id", alice, true},
        {1, home, "id", bob, false},
        {2, home, "trunk", trunk, false},
        {2, home, "trunk", own_trunk, true},
        {1, home, "dialplan", plan, false},
        {1, home, "dialplan", plan_without, false},   // no domain: no log line
        {1, 0, "id", alice, false},
        {1, home, "id", -1, false},
        {1, home, "id", 0, false},
        {1, home, "mailbox", alice, false},
    };
    for (auto& c : cases) {
        http_session session(c.rights);
        // With 0 the variable is not set at all, which gives a session without a domain.
        if (c.session_domain) session.set_variable(str("domain"), str::format("%d", c.session_domain));
        std::map<str, str> params;
        if (c.row >= 0) params[str(c.kind)] = str::format("%d", c.row);
        EXPECT_EQ(check_domain_access(params, session, str(c.kind)), c.ok) << c.kind << " " << c.row;
    }
    // Only the three rows that belong to other.example write a warning, in table order. The
    // remaining refusals are silent, because there is no second domain to name.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Warning: someone from home.example trying to access other.example domain user",
                               "Warning: someone from home.example trying to access other.example domain trunk",
                               "Warning: someone from home.example trying to access other.example domain dial plan"}));
}

// Punctuation is removed first, then a leading 0 gives way to the country code: "(0)30 / 555-0199"
// becomes 0305550199 and then +49305550199. "5550.199" has no area code and gets +49 and 30 in
// front. Text with letters, a '+' in the middle, or the short number 123 comes back unchanged.
TEST_F(authentication, phone_numbers_and_completed_addresses) {
    domains.set(home, str("country_code"), str("49"), false, false);
    domains.set(home, str("area_code"), str("30"), false, false);
    domains.set(other, str("country_code"), str("1"), false, false);
    domains.set(other, str("area_code"), str("212"), false, false);
    const struct {
        const char *text, *out;
    } numbers[] = {{"alice", "alice"}, {"(0)30 / 555-0199", "+49305550199"}, {"12+34", "12+34"},
                   {"+49 30 5550199", "+49305550199"}, {"123", "123"}, {"5550.199", "+49305550199"}};
    for (auto& c : numbers) EXPECT_EQ(normalize_phone_number(home, str(c.text)).to_string(), c.out) << c.text;
    // An account of the second domain whose alias is its global number.
    int dave = web_test::add_extension(other, "+12124440123", "");
    (void)dave;
    // 4440123 is completed with the codes of other.example to +12124440123, which is an account
    // there, so number and domain are both replaced. 4440124 matches no account and just gets the
    // host.
    const struct {
        const char *name, *host, *out;
    } addresses[] = {
        {"123", "pbx.example", "123@pbx.example"},
        {"12345", "pbx.example", "12345@pbx.example"},
        {"4440123", "pbx.example", "+12124440123@other.example"},
        {"4440124", "pbx.example", "4440124@pbx.example"},
        {"x@y", "pbx.example", "x@y"},
        {"", "pbx.example", ""},
    };
    for (auto& c : addresses)
        EXPECT_EQ(complete_address(str(c.name), str(c.host)).to_string(), c.out) << c.name;
}

}  // namespace
