// A telephone's provisioning file over HTTP: the entry by name and
// transport, the phone by its ARP hardware address or its credentials, the
// accounts given to the generator, and the answers with their log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/settings.h"
#include "core/ip.h"
#include "core/netconf.h"
#include "core/text.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"
#include "web/http_request.h"
#include "web_fixture.h"

using web_test::s;

namespace {

// Installed as slowdown_sleeper for each test, so a pause made through it costs no time.
void no_sleep(int) {}

// Builds the Authorization value from "name:password". The password may contain colons itself:
// "41:pa:ss" has to be read as account 41 with the password "pa:ss".
std::string basic(const std::string& credentials) {
    return "Basic " + base64_encode(s(credentials), 0).to_string();
}

// Fixture with two domains, five accounts, two shared phones, six file entries, an ARP table and
// templates that print what the generator was given. A test calls fetch and reads from the answer
// which entry was chosen, for which accounts and with which attributes.
class provisioning_requests : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        // The second argument is the domain's provisioning password, which is accepted in place of
        // an account's own. The other domain has none.
        home = web_test::add_domain("home.example", "provsecret");
        other = web_test::add_domain("other.example", "");
        alice = web_test::add_extension(home, "41", "pa:ss");
        bob = web_test::add_extension(home, "42", "bobpass");
        carol = web_test::add_extension(home, "43", "carolpass");
        dave = web_test::add_extension(home, "44", "davepass");
        eve = web_test::add_extension(other, "40", "evepass");
        // Bob is bound before Alice, so an expected list of Alice and then Bob shows that the
        // order of binding does not decide. The second phone is shared across two domains.
        bind("000413AABBCC", bob);
        bind("000413AABBCC", alice);
        bind("0004130000EE", carol);
        bind("0004130000EE", eve);

        pnp_entries.set(pnp_entry_map());
        // The names a to f sort in the order of loading. Two entries have the pattern secure.cfg:
        // c-secure forbids plain HTTP and f-later does not, yet the request is answered with 404,
        // so the first entry matching the name decides and no later one is tried. The twelve #
        // signs take the digits of a hardware address.
        load_pnp_description(str(
            "<plug-and-play><mac-range vendor=\"snom\">000413</mac-range>"
            "<file name=\"a-snom\" encoding=\"xml\"><pattern>snom############.xml</pattern></file>"
            "<file name=\"b-anon\"><pattern>anon.cfg</pattern><anonymous>TRUE</anonymous></file>"
            "<file name=\"c-secure\"><pattern>secure.cfg</pattern><protocol>tftp,https</protocol></file>"
            "<file name=\"d-empty\"><pattern>empty.cfg</pattern><anonymous>true</anonymous></file>"
            "<file name=\"e-phone\"><pattern>phone.cfg</pattern></file>"
            "<file name=\"f-later\"><pattern>secure.cfg</pattern></file></plug-and-play>"));

        std::filesystem::create_directories(dir.path() + "/root/proc/net");
        // Gives one address with a bound phone of the known vendor and one with a hardware address
        // outside the vendor's range. An address ending in 7 is left out on purpose, for the cases
        // where the lookup finds nothing.
        std::ofstream(dir.path() + "/root/proc/net/arp")
            << "IP address       HW type     Flags       HW address            Mask     Device\n"
               "10.0.0.5         0x1         0x2         00:04:13:aa:bb:cc     *        eth0\n"
               "10.0.0.6         0x1         0x2         00:11:22:33:44:55     *        eth0\n";
        // From here on the ARP table is read below the scratch directory, so the result does not
        // depend on the machine running the test.
        set_host_root(s(dir.path() + "/root"));
        saved_sleeper = slowdown_sleeper;
        slowdown_sleeper = no_sleep;
        // Templates from the override directory: each file names its entry,
        // the accounts it was made for and the request attributes it got.
        // "d-empty" has none; the XML entry's file begins with "<".
        std::filesystem::create_directories(dir.path() + "/html");
        // The loop part is repeated for each account, so accounts 3 and 4 would print "|ids=3,4,|"
        // and no account prints "|ids=|".
        for (const char* name : {"a-snom", "b-anon", "c-secure", "e-phone", "f-later"})
            std::ofstream(dir.path() + "/html/" + name)
                << (name[0] == 'a' ? "<" : "") << "entry=" << name << "|ids={loop-start}{id},{loop-end}|mac={attribute mac}|filename={attribute "
                   "filename}|model={attribute model}|ip={attribute ip}|";
    }
    // Puts back what SetUp and the tests changed globally. Loading the description fills the
    // vendor ranges as well as the entries, so both are emptied.
    void TearDown() override {
        set_host_root(str());
        slowdown_sleeper = saved_sleeper;
        set_setting_raw(s_pnp_use_mac, str());
        pnp_entries.set(pnp_entry_map());
        pnp_mac_ranges.clear();
    }
    // Adds one row per pair of phone and account. Calling it twice with the same address makes a
    // shared phone.
    void bind(const char* mac, int user) {
        int r = macs.create_row(false);
        macs.set(r, str("adr"), str(mac), false, false);
        macs.set(r, str("user"), str::format("%d", user), false, false);
    }
    // Asks for the file from the address; returns what was sent.
    std::string fetch(const char* address, const std::string& file, const std::string& authorization = "",
                      std::map<str, str> parameters = {}) {
        // Goes straight to serve_pnp_file, without the dispatcher. The parameters are therefore
        // handed over as a map and are not part of the request line.
        http_request r(1, false);
        // There is no real connection, so the peer is set by hand. The ARP lookup starts from this
        // address.
        r.peer.address = parse_ip_address(str(address));
        std::string message = "GET /provisioning/" + file + " HTTP/1.1\r\nHost: home.example\r\n";
        if (!authorization.empty()) message += "Authorization: " + authorization + "\r\n";
        message += "\r\n";
        r.serve_pnp_file(s(file), s(message), parameters);
        return r.detached_output.to_string();
    }
    test_support::scratch_dir dir;
    int home = 0, other = 0, alice = 0, bob = 0, carol = 0, dave = 0, eve = 0;
    void (*saved_sleeper)(int) = nullptr;
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Runs one request per row. With trust on, the ARP table alone can identify the phone; with trust
// off, credentials are needed unless the entry is anonymous. Missing credentials give 401, wrong
// ones 400. Once an account has logged in, the accounts sharing its phone are served too, and the
// one that logged in comes last.
TEST_F(provisioning_requests, phone_is_found_by_address_or_credentials) {
    const struct {
        const char* what;
        const char* trust;
        const char* address;
        std::string file;
        std::string authorization;
        std::map<str, str> parameters;
        std::string status;
        // Listed in the expected order and compared just for status 200, so the accounts in the
        // "empty result" row are not checked.
        std::vector<int*> accounts;   // given to the generator (status 200)
        std::string log;              // a line that must be written
    } cases[] = {
        {"bound phone, trust on", "true", "10.0.0.5", "phone.cfg", "", {}, "HTTP/1.1 200 Ok", {&alice, &bob},
         "MAC for IP 10.0.0.5 is 000413AABBCC"},
        {"bound phone, trust off", "false", "10.0.0.5", "phone.cfg", "", {}, "HTTP/1.1 401 Unauthorized", {},
         "No Auth: Challenge the sender"},
        {"unknown vendor", "true", "10.0.0.6", "phone.cfg", "", {}, "HTTP/1.1 401 Unauthorized", {},
         "Could not identify phone vendor for MAC 001122334455"},
        {"not in ARP", "true", "10.0.0.7", "phone.cfg", "", {}, "HTTP/1.1 401 Unauthorized", {},
         "MAC for IP 10.0.0.7 is not in ARP table"},
        {"anonymous, trust off", "false", "10.0.0.5", "anon.cfg", "", {}, "HTTP/1.1 200 Ok", {},
         "Sending text config file b-anon"},
        {"anonymous, trust on", "true", "10.0.0.5", "anon.cfg", "", {}, "HTTP/1.1 200 Ok", {&alice, &bob},
         "Sending text config file b-anon"},
        {"transport forbidden", "true", "10.0.0.5", "secure.cfg", "", {}, "HTTP/1.1 404 Not Found", {},
         "Error finding secure.cfg, Send back 404 Not Found"},
        {"no entry", "true", "10.0.0.5", "../pbx.xml", "", {}, "HTTP/1.1 404 Not Found", {},
         "Error finding ../pbx.xml, Send back 404 Not Found"},
        {"wrong password", "false", "10.0.0.5", "phone.cfg", basic("41:wrong"), {}, "HTTP/1.1 400 Check Authorization",
         {}, "Invalid Auth from user 41@home.example: 400 Check Authorization to the sender"},
        {"unknown account", "false", "10.0.0.5", "phone.cfg", basic("99:x"), {}, "HTTP/1.1 400 Check Authorization", {},
         "Invalid Auth from unknown user: 400 Check Authorization to the sender"},
        {"shared phone", "false", "10.0.0.7", "phone.cfg", basic("41:pa:ss"), {}, "HTTP/1.1 200 Ok", {&bob, &alice},
         "MAC for IP 10.0.0.7 is not in ARP table"},
        {"unbound account", "false", "10.0.0.7", "phone.cfg", basic("44:davepass"), {}, "HTTP/1.1 200 Ok", {&dave},
         "Sending text config file e-phone"},
        {"domain password", "false", "10.0.0.7", "phone.cfg", basic("44@home.example:provsecret"), {},
         "HTTP/1.1 200 Ok", {&dave}, "Sending text config file e-phone"},
        {"parameter credentials", "false", "10.0.0.7", "phone.cfg", "", {{str("authorization"), s(basic("44:davepass"))}},
         "HTTP/1.1 200 Ok", {&dave}, "Sending text config file e-phone"},
        {"mac of own phone", "false", "10.0.0.7", "phone.cfg", basic("43:carolpass"),
         {{str("mac"), str("0004130000ee")}}, "HTTP/1.1 200 Ok", {&eve, &carol}, "Sending text config file e-phone"},
        {"mac of another phone", "false", "10.0.0.7", "phone.cfg", basic("44:davepass"),
         {{str("mac"), str("000413AABBCC")}}, "HTTP/1.1 200 Ok", {&dave},
         "Account 44@home.example is not bound to MAC 000413AABBCC, parameter ignored"},
        {"xml entry", "true", "10.0.0.5", "snom000413AABBCC.xml", "", {}, "HTTP/1.1 200 Ok", {&alice, &bob},
         "Sending xml config file a-snom"},
        {"empty result", "true", "10.0.0.5", "empty.cfg", "", {}, "HTTP/1.1 404 Not Found", {&alice, &bob},
         "Error generating or finding d-empty, Send back 404 Not Found"},
    };
    // A mac parameter counts only if the account is bound to that phone: Carol may name hers, even
    // in lower case, and gets Eve's account along with it, while Dave's claim to another phone is
    // ignored with a log line and he gets his own account alone.
    for (const auto& c : cases) {
        test_support::marked_log log(true);
        set_setting_raw(s_pnp_use_mac, str(c.trust));
        std::string answer = fetch(c.address, c.file, c.authorization, c.parameters);
        EXPECT_EQ(status_line(answer), c.status) << c.what;
        // Exactly one line is required, so a message written twice fails as well as a missing one.
        EXPECT_EQ(log.count(c.log), 1) << c.what;
        EXPECT_EQ(log.count("Received request for file " + c.file), 1) << c.what;
        if (c.status == "HTTP/1.1 200 Ok") {
            std::string want = "|ids=";
            for (int* a : c.accounts) want += std::to_string(*a) + ",";
            // The closing bar is part of the text searched for, so an additional account at the
            // end of the list is noticed.
            EXPECT_NE(answer.find(want + "|"), std::string::npos) << c.what << "\n" << answer;
        } else {
            // An answer that is not 200 must contain nothing of the generated file.
            EXPECT_EQ(answer.find("|ids="), std::string::npos) << c.what;
        }
    }
}

TEST_F(provisioning_requests, answers_carry_the_parts_texts) {
    // With trust off, the bound address does not identify the phone, so the first request is met
    // with a challenge.
    set_setting_raw(s_pnp_use_mac, str("false"));
    std::string challenge = fetch("10.0.0.5", "phone.cfg");
    EXPECT_NE(challenge.find("Www-Authenticate: Basic REALM=\""), std::string::npos);
    // The realm must not be empty; the search above would be satisfied by an empty one.
    EXPECT_EQ(challenge.find("REALM=\"\""), std::string::npos);

    std::string refused = fetch("10.0.0.5", "phone.cfg", basic("41:wrong"));
    EXPECT_NE(refused.find("Check the password settings on your device"), std::string::npos);

    // The name comes from the client and is repeated in an HTML answer, so its angle brackets have
    // to arrive as entities.
    std::string missing = fetch("10.0.0.5", "<b>.cfg");
    EXPECT_NE(missing.find("File &lt;b&gt;.cfg not found"), std::string::npos);
    EXPECT_EQ(missing.find("<b>"), std::string::npos);
    // A name of 400 characters is treated like any other unknown name.
    std::string long_name(400, 'x');
    EXPECT_EQ(status_line(fetch("10.0.0.5", long_name)), "HTTP/1.1 404 Not Found");

    // This entry is anonymous, so no login gets in the way, and the text says that the file is
    // empty, not that it was not found.
    std::string empty = fetch("10.0.0.5", "empty.cfg");
    EXPECT_NE(empty.find("File empty.cfg is empty"), std::string::npos);

    // The XML entry is not anonymous, so with trust off it needs the login of an account bound to
    // that phone.
    std::string xml = fetch("10.0.0.5", "snom000413AABBCC.xml", basic("41:pa:ss"));
    EXPECT_NE(xml.find("Content-Type: text/xml"), std::string::npos);
    std::string text = fetch("10.0.0.5", "anon.cfg");
    EXPECT_NE(text.find("Content-Type: text/plain"), std::string::npos);
}

// The client may not choose ip, mac or filename: the values sent are overwritten with what the
// server found out, while model is passed through unchanged.
TEST_F(provisioning_requests, request_parameters_ip_mac_filename_are_replaced) {
    set_setting_raw(s_pnp_use_mac, str("true"));
    std::string answer = fetch("10.0.0.5", "anon.cfg", "",
                               {{str("ip"), str("1.2.3.4")}, {str("mac"), str("FFFFFFFFFFFF")},
                                {str("filename"), str("x")}, {str("model"), str("m")}});
    // The expected text is made by the same parser and formatter, so the test does not depend on
    // how an address is written out.
    std::string ip = parse_ip_address(str("10.0.0.5")).to_string();
    EXPECT_NE(answer.find("entry=b-anon|"), std::string::npos) << answer;
    EXPECT_NE(answer.find("|mac=000413AABBCC|filename=anon.cfg|model=m|ip=" + ip + "|"), std::string::npos) << answer;

    // This address is not in the ARP table and nobody has logged in, so there is nothing to
    // confirm the claimed mac and the attribute stays empty.
    answer = fetch("10.0.0.7", "anon.cfg", "", {{str("mac"), str("000413AABBCC")}});
    EXPECT_NE(answer.find("|mac=|"), std::string::npos) << answer;
}

}  // namespace
