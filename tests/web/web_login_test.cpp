// Logins through the dispatcher: the administrator and the accounts, the
// wrong-password wait, the remembered-login cookie and its restore, logout,
// the anonymous session, trusted addresses and the operator panel.
#include "web/web_login.h"

#include <gtest/gtest.h>

#include "config/accounts.h"
#include "core/ip.h"
#include "sipserver/access_list.h"
#include "dispatch_fixture.h"

using dispatch_test::answer;
using web_test::s;

namespace {

// Drives the web server's login through whole HTTP requests: each test builds a request, passes it
// to ask() and checks the answer, the session it leaves, the log and the recorded pauses. Most
// tests first fetch "/" for an anonymous session and post a login form under its id; others start
// from a ready-made session, a trusted peer address or a remembered-login cookie. A session's
// rights tell the outcome: 0 administrator, 1 domain, 2 user, 3 console, 4 anonymous. Time comes
// from a fake clock, so expiry times are compared exactly, and settings or tables must be changed
// before the request that is to see them.
class login : public dispatch_test::dispatcher {
protected:
    // The anonymous session of a new browser.
    std::string anonymous() {
        // A request without a cookie gets a new session and a redirect, and the id in that answer
        // is what later requests must send back. The check is an EXPECT because gtest's ASSERT
        // macros return without a value, which does not compile in a function returning a string.
        answer a = ask(get("/"));
        EXPECT_EQ(a.field("Location"), "login.htm");
        return a.cookie_id();
    }
    // Values go into the body as they are, without percent-encoding, so they must not contain
    // characters such as &, + or %. Further fields in more must bring their own leading &, as in
    // "&login_cookie=true".
    std::string form(const std::string& account, const std::string& password, const std::string& type,
                     const std::string& more = std::string()) {
        return "login=1&login_account=" + account + "&login_password=" + password + "&login_type=" + type + more;
    }
};

TEST_F(login, an_anonymous_session_lives_60_seconds) {
    answer a = ask(get("/usr_index.htm"));
    EXPECT_EQ(a.status, "HTTP/1.1 302 Moved Temporarily");
    // Comparing the whole header also proves what is absent: an anonymous cookie has no expires,
    // path or domain, unlike the remembered one.
    EXPECT_EQ(a.field("Set-Cookie"), "session=" + a.cookie_id() + "; HttpOnly; SameSite=Lax");
    EXPECT_EQ(a.cookie_id().size(), 20u);
    EXPECT_EQ(dispatch_test::pauses, std::vector<int>{1});   // the redirect's pause
    http_session* x = find_http_session(s(a.cookie_id()));
    // This has to be an ASSERT: the lines after it read through the pointer, so the test must stop
    // when the session was not found.
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->rights, 4);
    EXPECT_EQ(x->get_variable(str("langsel")).to_string(), "en");
    EXPECT_EQ(x->expiry.due_time().ns(), dispatch_test::fake_now + dispatch_test::seconds(60));
}

// Each case posts one form from its own anonymous session. A refused login keeps that session and
// its rights of 4; an accepted one replaces it by a new session under another id.
TEST_F(login, logins_get_their_rights_page_and_a_new_session_id) {
    const struct {
        const char* what;
        std::string body;
        int rights;          // -1: stays at the login page
        // Null for the refused cases, which is fine only because the loop leaves them with
        // continue before page is compared.
        const char* page;    // Location
        const char* id;      // variable "id" ("" for none)
        // Not the same as a refusal: account 41 logging in as "system" is turned away without wait
        // or log line, while root as "domain" counts as a wrong password.
        bool wrong;          // the wrong-password wait and flag
    } cases[] = {
        {"administrator auto", form("root", "topsecret", "auto"), 0, "reg_index.htm", "", false},
        {"administrator system", form("root", "topsecret", "system"), 0, "reg_index.htm", "", false},
        {"administrator as domain type", form("root", "topsecret", "domain"), -1, nullptr, "", true},
        {"administrator wrong password", form("root", "nope", "auto"), -1, nullptr, "", true},
        {"extension auto", form("41", "alicepw", "auto"), 2, "usr_index.htm", "alice", false},
        {"extension user", form("41@pbx.example", "alicepw", "user"), 2, "usr_index.htm", "alice", false},
        {"extension console", form("41", "alicepw", "console"), 3, "usr_monitor.htm", "alice", false},
        {"admin extension auto", form("42", "bobpw", "auto"), 1, "dom_index.htm", "", false},
        {"admin extension user", form("42", "bobpw", "user"), 2, "usr_index.htm", "bob", false},
        {"extension as system", form("41", "alicepw", "system"), -1, nullptr, "", false},
        {"extension as domain", form("41", "alicepw", "domain"), -1, nullptr, "", false},
        {"unknown login_type", form("41", "alicepw", "superuser"), -1, nullptr, "", false},
        {"extension empty password", form("41", "", "auto"), -1, nullptr, "", true},
        {"unknown account", form("99", "x", "auto"), -1, nullptr, "", true},
        {"empty form", form("", "", "auto"), -1, nullptr, "", false},
    };
    for (auto& c : cases) {
        std::string anon = anonymous();
        // Must come after anonymous(), whose redirect has already recorded a pause of 1; otherwise
        // the lists compared below would not hold the login's own pause alone.
        dispatch_test::pauses.clear();
        test_support::marked_log log(true);
        answer a = ask(post("/login.htm", c.body, anon));
        bool wrong_logged = log.count("Login attempt with wrong password") == 1;
        EXPECT_EQ(wrong_logged, c.wrong) << c.what;
        if (c.rights < 0) {
            EXPECT_EQ(a.status, "HTTP/1.1 200 Ok") << c.what;
            EXPECT_EQ(a.body, "page login.htm") << c.what;
            EXPECT_EQ(dispatch_test::pauses, c.wrong ? std::vector<int>{5} : std::vector<int>{}) << c.what;
            http_session* x = find_http_session(s(anon));
            ASSERT_NE(x, nullptr) << c.what;
            EXPECT_EQ(x->rights, 4) << c.what;
            EXPECT_FALSE(x->has_variable(str("login_password"))) << c.what;
            // Works because form() puts & straight after the account: an empty one gives
            // "login_account=&login_password=", while 41 gives "login_account=41&".
            bool account_given = c.body.find("login_account=&") == std::string::npos;
            EXPECT_EQ(x->get_variable(str("error_password")).to_string(), account_given ? "true" : "") << c.what;
            // The two flags differ: error_password is set for a refused login that named an
            // account, wrong_password only together with the wait. Account 41 as "system" thus has
            // the first as "true" and the second empty.
            EXPECT_EQ(x->get_variable(str("wrong_password")).to_string(), c.wrong ? "true" : "") << c.what;
            continue;
        }
        EXPECT_EQ(a.status, "HTTP/1.1 302 Moved Temporarily") << c.what;
        EXPECT_EQ(a.field("Location"), c.page) << c.what;
        std::string id = a.cookie_id();
        EXPECT_EQ(id.size(), 20u) << c.what;
        EXPECT_NE(id, anon) << c.what;                            // a new id for the new rights
        // Looking up the old id proves that the session was replaced and not merely copied, so the
        // id from before the login no longer leads anywhere.
        EXPECT_EQ(find_http_session(s(anon)), nullptr) << c.what;   // the old one is gone
        http_session* x = find_http_session(s(id));
        ASSERT_NE(x, nullptr) << c.what;
        EXPECT_EQ(x->rights, c.rights) << c.what;
        EXPECT_FALSE(x->has_variable(str("login_password"))) << c.what;
        // The table holds names since the account ids are known only at run time. Only user and
        // console sessions carry an id: bob logging in as "auto" gets rights 1 and no id, but as
        // "user" rights 2 and his own.
        std::string want_id = std::string(c.id) == "alice"  ? std::to_string(alice)
                              : std::string(c.id) == "bob" ? std::to_string(bob)
                                                           : "";
        EXPECT_EQ(x->get_variable(str("id")).to_string(), want_id) << c.what;
        // The text is wrapped in std::string because == between two char pointers would compare
        // addresses and not characters.
        if (c.rights == 0 && std::string(c.what) == "administrator auto") {
            // Its start page is the administrator's; the single domain is
            // preselected for the domain pages.
            EXPECT_EQ(x->get_variable(str("domain")).to_string(), std::to_string(home));
        }
        // A console session names its account twice, in "id" as checked above and in "user".
        if (c.rights == 3) {
            EXPECT_EQ(x->get_variable(str("user")).to_string(), std::to_string(alice));
        }
        EXPECT_EQ(x->expiry.due_time().ns(), dispatch_test::fake_now + dispatch_test::seconds(3600)) << c.what;
        // The next request with the new cookie is logged in.
        answer next = ask(get("/", id));
        EXPECT_EQ(next.status, "HTTP/1.1 200 Ok") << c.what;
    }
}

TEST_F(login, the_administrator_password_and_domain_accounts) {
    // An empty pw_pass admits only the empty password.
    set_setting_raw(s_pw_pass, str());
    EXPECT_EQ(ask(post("/login.htm", form("root", "", "system"), anonymous())).field("Location"), "reg_index.htm");
    // A missing Location reads as an empty string here, so comparing with "" means that no
    // redirect was sent and the login was refused.
    EXPECT_EQ(ask(post("/login.htm", form("root", "x", "system"), anonymous())).field("Location"), "");

    // A domain's own login (not an extension): its prov_pass, only once it
    // differs from the factory default.
    int account = users.create_row(false);
    // The type decides which password counts: an account of type "extensions" is checked against
    // its web_pass, this one against the prov_pass of its domain.
    users.set(account, str("type"), str("hunts"), false, false);
    users.set(account, str("domain"), str::format("%d", home), false, false);
    int alias = user_alias.create_row(false);
    user_alias.set(alias, str("name"), str("frontdesk"), false, false);
    user_alias.set(alias, str("user"), str::format("%d", account), false, false);
    user_alias.set(alias, str("domain"), str::format("%d", home), false, false);
    EXPECT_EQ(ask(post("/login.htm", form("frontdesk", "domainpass1", "auto"), anonymous())).field("Location"),
              "dom_index.htm");
    domains.set(home, str("prov_pass"), get_default_domain_password(), false, false);
    std::string factory = get_default_domain_password().to_string();
    // The password is the one stored in the domain, so the refusal comes from its being the
    // default and not from a mismatch.
    EXPECT_EQ(ask(post("/login.htm", form("frontdesk", factory, "auto"), anonymous())).field("Location"), "");
}

TEST_F(login, a_telephone_number_logs_in_by_its_plus_one_alias) {
    int alias = user_alias.create_row(false);
    // The typed 555-0100 loses its dash and gains +1, which gives +15550100, the alias stored
    // here.
    user_alias.set(alias, str("name"), str("+15550100"), false, false);
    user_alias.set(alias, str("user"), str::format("%d", alice), false, false);
    answer a = ask(post("/login.htm", form("555-0100", "alicepw", "auto", "&login_extension=41"), anonymous()));
    EXPECT_EQ(a.field("Location"), "usr_index.htm");
    // A disabled account's number is not rewritten.
    users.set(alice, str("disabled"), str("true"), false, false);
    // The form is the same as before and only the disabled flag has changed, so the flag alone
    // accounts for the refusal.
    a = ask(post("/login.htm", form("555-0100", "alicepw", "auto", "&login_extension=41"), anonymous()));
    EXPECT_EQ(a.field("Location"), "");
}

TEST_F(login, a_session_expiring_during_the_wait_gets_no_answer) {
    std::string anon = anonymous();
    // Static, so that the lambda below can use it without capturing it. It is assigned separately
    // because a static's initializer would run only the first time.
    static std::string victim;
    victim = anon;
    // The hook runs inside the wait after the wrong password and removes the very session being
    // served. The login code therefore has to look the session up again after a pause and must not
    // go on using a pointer from before it.
    dispatch_test::during_pause = [] { remove_http_session(s(victim)); };
    test_support::marked_log log(true);
    answer a = ask(post("/login.htm", form("41", "wrong", "auto"), anon));
    // The hook is shared by all tests of the program, so it is taken out at once; left in place it
    // would run in the pauses of later ones.
    dispatch_test::during_pause = nullptr;
    EXPECT_TRUE(a.none);
    EXPECT_TRUE(closed);
    EXPECT_EQ(log.count("Session expired during waiting"), 1);
}

TEST_F(login, the_remembered_login_cookie_and_its_restore) {
    const struct {
        const char* what;
        std::string body;
        // The type word in the cookie, which is the outcome and not the posted login_type: "auto"
        // for account 41 is remembered as "user", and "system" as "administrator".
        const char* type;
        const char* index;
    } cases[] = {
        {"user", form("41", "alicepw", "auto", "&login_cookie=true"), "user", "usr_index.htm"},
        {"console", form("41", "alicepw", "console", "&login_cookie=true"), "console", "usr_monitor.htm"},
        {"domain", form("42", "bobpw", "domain", "&login_cookie=true"), "domain", "dom_index.htm"},
        {"administrator", form("root", "topsecret", "system", "&login_cookie=true"), "administrator",
         "reg_index.htm"},
    };
    for (auto& c : cases) {
        answer a = ask(post("/login.htm", c.body, anonymous()));
        std::string cookie = a.field("Set-Cookie");
        std::string id = a.cookie_id();
        // 14 is the length of "login_account=". From "login_account=41&login_password=..." this
        // leaves the text from 41 on, and the next line cuts it at the first &.
        std::string account = c.body.substr(c.body.find("login_account=") + 14);
        account = account.substr(0, account.find('&'));
        // The administrator's digest is made from the MD5 hex of the password, those of the other
        // accounts from the password itself. A digest built the other way would not match.
        std::string password = std::string(c.type) == "administrator" ? md5_hex(str("topsecret")).to_string()
                               : std::string(c.type) == "domain"     ? "bobpw"
                                                                      : "alicepw";
        std::string digest = login_cookie_digest(s(account), s(password), s(id)).to_string();
        std::string words = id + " " + account + " " + c.type + " " + digest;
        // The value is quoted because its four words are separated by spaces. Searching with rfind
        // from position 0 can match only at the start, so this is a prefix test that leaves the
        // expiry date open.
        EXPECT_EQ(cookie.rfind("session=\"" + words + "\"; expires=", 0), 0u) << cookie;
        EXPECT_NE(cookie.find("; path=/; domain=.pbx.example; HttpOnly; SameSite=Lax"), std::string::npos) << cookie;

        // The server forgets the session (a restart); the cookie brings it
        // back under the same id, on its index page whatever was asked.
        remove_http_session(s(id));
        test_support::marked_log log(true);
        // The cookie text goes into the request as given, so the quotes have to be added here for
        // the server to read the four words as one value.
        answer back = ask(get("/reg_users.htm", "\"" + words + "\""));
        EXPECT_EQ(log.count("Restoring existing session " + id.substr(0, 4) + "..."), 1) << c.what;
        EXPECT_EQ(back.status, "HTTP/1.1 200 Ok") << c.what;
        EXPECT_EQ(back.body, std::string("page ") + c.index) << c.what;
        http_session* x = find_http_session(s(id));
        ASSERT_NE(x, nullptr) << c.what;
        EXPECT_EQ(x->rights, std::string(c.type) == "administrator" ? 0
                             : std::string(c.type) == "domain"      ? 1
                             : std::string(c.type) == "user"        ? 2
                                                                    : 3);
    }
}

TEST_F(login, of_two_session_cookies_the_live_or_remembered_one_counts) {
    // A host's own cookie of an ended session beside a remembered login.
    answer a = ask(post("/login.htm", form("41", "alicepw", "auto", "&login_cookie=true"), anonymous()));
    std::string id = a.cookie_id();
    // Drops the 8 characters of "session=" and then everything from the first "; ", which leaves
    // the quoted value with its quotes, ready to be sent back.
    std::string remembered = a.field("Set-Cookie").substr(8);
    remembered = remembered.substr(0, remembered.find("; "));
    std::string dead = "zzzzzzzzzzzzzzzzzzzz";
    // The text lands behind "session=", so the inserted "; session=" makes a second cookie of the
    // same name. Both orders are tried, since taking simply the first or the last one would fail
    // in one of them.
    EXPECT_EQ(ask(get("/", dead + "; session=" + remembered)).body, "page usr_index.htm");
    EXPECT_EQ(ask(get("/", remembered + "; session=" + dead)).body, "page usr_index.htm");
    // Both gone (a restart): the remembered one is restored.
    remove_http_session(s(id));
    EXPECT_EQ(ask(get("/", dead + "; session=" + remembered)).body, "page usr_index.htm");
    EXPECT_NE(find_http_session(s(id)), nullptr);
    // A live anonymous session beside a dead one.
    std::string anon = anonymous();
    EXPECT_EQ(ask(get("/", dead + "; session=" + anon)).body, "page login.htm");
}

TEST_F(login, bad_remembered_cookies_are_not_restored) {
    std::string id = "abcdefghij0123456789";
    // A valid digest for root, used below under the name admin, so that only the name can be the
    // reason for the refusal.
    std::string admin_digest = login_cookie_digest(str("root"), md5_hex(str("topsecret")), s(id)).to_string();
    std::string alice_digest = login_cookie_digest(str("41"), str("alicepw"), s(id)).to_string();
    const struct {
        const char* what;
        std::string cookie;
        // Together the two counts show how far a cookie got: 0 and 0 means it was not taken for a
        // remembered login at all, 1 and 1 that a restore was tried and refused.
        int restoring;   // "Restoring existing session" lines
        int failed;      // "Session could not be restored" lines
    } cases[] = {
        {"an id alone", id, 0, 0},
        {"three words", "\"" + id + " 41 user\"", 1, 1},
        {"a wrong digest", "\"" + id + " 41 user 0123\"", 1, 1},
        {"another account's digest", "\"" + id + " 42 user " + alice_digest + "\"", 1, 1},
        {"administrator under another name", "\"" + id + " admin administrator " + admin_digest + "\"", 1, 1},
        {"quoted badly", "\"" + id + " 41", 0, 0},
        {"an unknown account", "\"" + id + " 77 user " + alice_digest + "\"", 1, 1},
        {"nineteen characters", id.substr(1) + " 41 user " + alice_digest, 0, 0},
    };
    for (auto& c : cases) {
        test_support::marked_log log(true);
        answer a = ask(get("/usr_index.htm", c.cookie));
        EXPECT_EQ(a.field("Location"), "login.htm") << c.what;
        EXPECT_EQ(log.count("Restoring existing session " + id.substr(0, 4) + "..."), c.restoring) << c.what;
        EXPECT_EQ(log.count("Session could not be restored"), c.failed) << c.what;
        // An id sent by the browser must not become a session unless the restore succeeds; the
        // redirect goes out with a different one.
        EXPECT_EQ(find_http_session(s(id)), nullptr) << c.what;
    }
    // An empty web password never restores.
    extensions.set(users.get(alice, str("id")).to_int(), str("web_pass"), str(), false, false);
    // The digest is computed over the same empty password that is now stored, so it matches. The
    // refusal has to come from the rule on empty passwords, not from the comparison.
    std::string empty_digest = login_cookie_digest(str("41"), str(), s(id)).to_string();
    ask(get("/", "\"" + id + " 41 user " + empty_digest + "\""));
    EXPECT_EQ(find_http_session(s(id)), nullptr);
}

// Logging out does not delete the session but takes it down to rights 4 under the same id: "id" is
// dropped, "allow" stays, and "type" survives only on the operator panel's page, where the session
// lasts 5 seconds and not 60.
TEST_F(login, logout_keeps_the_stripped_session_for_a_while) {
    const struct {
        const char* page;
        const char* body;
        int seconds;
        bool type_kept;
    } cases[] = {{"/logout.htm", "page login.htm", 60, false}, {"/pac_logout.htm", "page pac_logout.htm", 5, true}};
    for (auto& c : cases) {
        str id = make_session(2, {{"id", "7"}, {"allow", "css js"}, {"type", "pac"}, {"lang", "de"}});
        answer a = ask(get(c.page, id.to_string()));
        EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
        EXPECT_EQ(a.body, c.body);
        http_session* x = find_http_session(id);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->rights, 4);
        EXPECT_FALSE(x->has_variable(str("id")));
        EXPECT_EQ(x->get_variable(str("allow")).to_string(), "css js");
        EXPECT_EQ(x->has_variable(str("type")), c.type_kept);
        EXPECT_EQ(x->get_variable(str("lang")).to_string(), "en");
        EXPECT_EQ(x->expiry.due_time().ns(), dispatch_test::fake_now + dispatch_test::seconds(c.seconds));
        // Pages of the allowed types still pass; others give the login page.
        EXPECT_EQ(ask(get("/style.css", id.to_string())).body, "page style.css");
        EXPECT_EQ(ask(get("/reg_index.htm", id.to_string())).body, "page login.htm");
    }
    // Asking for the login page while logged in keeps the session (the
    // page says who is logged in); a login posted from it is a new login.
    str admin = admin_session();
    EXPECT_EQ(ask(get("/login.htm", admin.to_string())).body, "page login.htm");
    http_session* x = find_http_session(admin);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->rights, 0);
    EXPECT_TRUE(x->has_variable(str("admin")));
    EXPECT_EQ(x->get_variable(str("logged_in_as")).to_string(), "root");
    EXPECT_EQ(x->get_variable(str("start_page")).to_string(), "reg_index.htm");
    EXPECT_FALSE(x->has_variable(str("logged_in")));
    EXPECT_EQ(ask(get("/reg_index.htm", admin.to_string())).body, "page reg_index.htm");
    set_setting_raw(s_pw_pass, str());
    // Posted to "/" and not to the login page, yet handled as a login because of the form's
    // fields. With pw_pass empty, "x" is wrong, and the failed attempt costs the session its
    // administrator rights while its id stays.
    EXPECT_EQ(ask(post("/", form("root", "x", "system"), admin.to_string())).field("Location"), "");
    x = find_http_session(admin);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->rights, 4);
    EXPECT_FALSE(x->has_variable(str("admin")));
}

TEST_F(login, trusted_addresses_are_whole_lines) {
    // Sixteen raw bytes: 20 01 0d b8, eleven zeros and a final 1, which is 2001:db8::1. The casts
    // choose the constructors for single bytes and for a repeated character.
    str v6 = str((byte)0x20, (byte)0x01, (byte)0x0d, (byte)0xb8) + str((char)0, 11) + str((char)1, 1);
    const struct {
        const char* what;
        const char* trusted;
        str peer;
        std::string path;
        // The page asked for without slash and query, so "/reg_users.htm?x=1" becomes
        // "reg_users.htm"; a plain "/" leads to the administrator's index page.
        const char* location;   // nullptr: not trusted
    } cases[] = {
        {"listed", "10.9.9.9\r\n10.1.1.1\n", str((byte)10, (byte)1, (byte)1, (byte)1), "/", "reg_index.htm"},
        {"a page", "10.1.1.1", str((byte)10, (byte)1, (byte)1, (byte)1), "/reg_users.htm?x=1", "reg_users.htm"},
        {"part of a line", "10.1.1.10", str((byte)10, (byte)1, (byte)1, (byte)1), "/", nullptr},
        {"IPv6 in brackets", "[2001:db8::1]", v6, "/", "reg_index.htm"},
        {"IPv6 bare", "2001:db8::1", v6, "/", nullptr},
        {"the default", "", str((byte)10, (byte)1, (byte)1, (byte)1), "/", nullptr},
    };
    for (auto& c : cases) {
        set_setting_raw(s_pw_trusted, str(c.trusted));
        test_support::marked_log log(true);
        answer a = ask(get(c.path), nullptr, c.peer);
        EXPECT_EQ(a.field("Location"), c.location ? c.location : "login.htm") << c.what;
        if (!c.location) continue;
        // The id shows by its first 4 characters only.
        std::string line = "Administrator logged in from " + ip_to_text(c.peer, true).to_string() + " (session=" +
                           a.cookie_id().substr(0, 4) + "...)";
        EXPECT_EQ(log.count(line), 1) << c.what;
        http_session* x = find_http_session(s(a.cookie_id()));
        ASSERT_NE(x, nullptr) << c.what;
        EXPECT_EQ(x->rights, 0);
        EXPECT_EQ(x->get_variable(str("domain")).to_string(), std::to_string(home));   // the only domain
    }
    // A path with control bytes is never put into a Location.
    set_setting_raw(s_pw_trusted, str("10.1.1.1"));
    // The literal is split after \x01 because a hex escape takes all hex digits that follow;
    // unsplit, the b of "b.htm" would become part of it.
    answer bad = ask("GET /a\x01" "b.htm HTTP/1.1\r\n\r\n", nullptr, str((byte)10, (byte)1, (byte)1, (byte)1));
    EXPECT_EQ(bad.status, "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(closed);
    // The redirect page's link is escaped.
    answer quoted = ask("GET /a\"><b>.htm HTTP/1.1\r\n\r\n", nullptr, str((byte)10, (byte)1, (byte)1, (byte)1));
    EXPECT_NE(quoted.body.find("href=\"a&quot;&gt;&lt;b&gt;.htm\""), std::string::npos) << quoted.body;
}

TEST_F(login, the_operator_panel_logs_extensions_in) {
    // Sessions of the operator panel are counted for the whole program, so only the increase over
    // this starting value is checked, which is 2 for the two accepted cases.
    int pac_before = pac_session_count();
    const struct {
        const char* what;
        std::string query;
        std::string host;
        bool right;
    } cases[] = {
        {"with domain", "login_account=41@pbx.example&login_password=alicepw", "other:1", true},
        {"domain from Host", "login_account=41&login_password=alicepw", "pbx.example:8080", true},
        {"wrong password", "login_account=41&login_password=x", "pbx.example", false},
        {"empty password", "login_account=41&login_password=", "pbx.example", false},
        {"unknown domain", "login_account=41@nowhere.example&login_password=alicepw", "x", false},
    };
    int opened = 0;
    for (auto& c : cases) {
        // Written out here because the cases need their own Host line.
        std::string request = "GET /pac_login.htm?" + c.query + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n";
        dispatch_test::pauses.clear();
        answer a = ask(request);
        if (!c.right) {
            EXPECT_EQ(a.status, "HTTP/1.1 404 Not found") << c.what;
            EXPECT_NE(a.body.find("Username or password are not correct"), std::string::npos);
            // The login page's wait.
            EXPECT_EQ(dispatch_test::pauses, std::vector<int>{5}) << c.what;
            continue;
        }
        EXPECT_EQ(dispatch_test::pauses, std::vector<int>{1}) << c.what;   // the redirect's pause only
        opened++;
        EXPECT_EQ(a.field("Location"), "pac_user.htm") << c.what;
        http_session* x = find_http_session(s(a.cookie_id()));
        ASSERT_NE(x, nullptr) << c.what;
        EXPECT_EQ(x->rights, 2);
        EXPECT_EQ(x->get_variable(str("type")).to_string(), "pac");
        EXPECT_EQ(x->get_variable(str("id")).to_string(), std::to_string(alice));
        EXPECT_EQ(x->expiry.due_time().ns(), dispatch_test::fake_now + dispatch_test::seconds(60));
    }
    EXPECT_EQ(pac_session_count() - pac_before, opened);
}

// A wrong password, on the login page or the operator panel's, stays one
// failed attempt of its peer in the IP access list: the answer is no
// success that would clear it.
TEST_F(login, wrong_passwords_stay_counted_in_the_access_list) {
    const str peer((byte)192, (byte)0, (byte)2, (byte)9);
    // Hides the fixture's post() inside this test. Content-Length is taken from the body, so the
    // forms may change freely.
    auto post = [](const std::string& body, const std::string& cookie) {
        return "POST /login.htm HTTP/1.1\r\nHost: pbx.example\r\nCookie: session=" + cookie +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const struct {
        const char* what;
        std::string path;   // a GET, or a login form when empty
        std::string form;
        int failures;
    } cases[] = {
        {"operator panel", "/pac_login.htm?login_account=41@pbx.example&login_password=x", "", 1},
        {"login page", "", "login=1&login_account=41@pbx.example&login_password=xx&login_type=auto", 1},
        // A page served afterwards is a success of the peer again.
        {"a page", "/style.css", "", 0},
    };
    for (auto& c : cases) {
        // Failures add up per peer and all cases use the same one, so each has to start from an
        // empty list for its count to be its own.
        clear_bw_lists();
        std::string id = make_session(4, {{"lang", "en"}}).to_string();
        ASSERT_EQ(authentication_failures_size(), 0) << c.what;
        answer a = ask(c.path.empty() ? post(c.form, id) : get(c.path, id), nullptr, peer);
        EXPECT_FALSE(a.none) << c.what;
        EXPECT_EQ(authentication_failures_size(), c.failures) << c.what << ": " << a.status;
    }
    // The lists outlive the test, so the failures recorded here must not be left for the tests
    // that follow.
    clear_bw_lists();
}

TEST_F(login, odd_cookies_and_hosts_never_break_a_login) {
    const struct {
        const char* what;
        // The login with an IPv6 host states its Content-Length by hand: its body has 75 bytes,
        // and the number must be changed along with the text.
        std::string request;
        const char* status;
    } cases[] = {
        {"quoted cookie", get("/", "\"abc def\""), "HTTP/1.1 302"},
        {"three-word cookie", get("/", "a b c"), "HTTP/1.1 302"},
        {"empty cookie", get("/", ""), "HTTP/1.1 302"},
        {"IPv6 Host", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "HTTP/1.1 302"},
        {"login with IPv6 Host",
         "POST /login.htm HTTP/1.1\r\nHost: [::1]:8080\r\nContent-Length: 75\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
         "login=1&login_account=41@pbx.example&login_password=alicepw&login_type=auto",
         "HTTP/1.1 302"},
    };
    for (auto& c : cases) {
        answer a = ask(c.request);
        EXPECT_EQ(a.status.rfind(c.status, 0), 0u) << c.what << ": " << a.status;
    }
    // A cookie's domain holds only a plain host; a bracketed one is left out.
    str v = login_cookie_value(str("abcdefghij0123456789"), str("41"), str("user"), str("d"), str("[::1]"));
    EXPECT_EQ(v.to_string().find("domain="), std::string::npos);
    // An account that would break the cookie's form gives an empty value, so no such cookie is
    // made: a space would shift the four words, and a quote or semicolon would end the quoted
    // value early.
    EXPECT_TRUE(login_cookie_value(str("abcdefghij0123456789"), str("4 1"), str("user"), str("d"), str("h")).empty());
    EXPECT_TRUE(login_cookie_value(str("abcdefghij0123456789"), str("41\";x"), str("user"), str("d"), str("h")).empty());
}

}  // namespace
