// A phone's file from its stored template: one private copy per account
// under "generated/<domain>/<account>/", the size limits of copies and log
// excerpts, masked secrets in the log, and copies refused for paths that
// would leave "generated/".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/web_pages.h"
#include "core/file.h"
#include "core/log.h"
#include "core/mutex.h"
#include "sipserver/ports.h"
#include "core/ip.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"

namespace {

// Makes results comparable with plain literals and readable in a failed check.
std::string S(const str& s) { return s.to_string(); }
class pnp_generation : public ::testing::Test {
protected:
    // The name of an entry is also the name of its template under "html/". "t.xml" gets an entry
    // but no template, which the test for missing templates relies on. The tables have to be reset
    // before the domains are added, or the new rows would be lost.
    void SetUp() override {
        test_support::reset_tables();
        pnp_entry_map m;
        m[str("t.cfg")] = pnp_entry();
        pnp_entry x;
        x.encoding = "xml";
        m[str("t.xml")] = x;
        pnp_entries.set(m);
        home = add_domain("home.example");
        other = add_domain("other.example");
        std::filesystem::create_directories("html");
        // With "true" a generated file is copied to disk; with "false" its text goes to the log
        // instead.
        set_setting_raw(s_tftp_log, str("true"));
    }
    // One test switches copying off, so the setting is put back here along with the entries and
    // tables.
    void TearDown() override {
        pnp_entries.set(pnp_entry_map());
        set_setting_raw(s_tftp_log, str("true"));
        test_support::reset_tables();
    }
    // The domain's name stands in its own row and in an alias row that refers back to it by
    // number.
    static int add_domain(const char* name) {
        int d = domains.create_row(false);
        domains.set(d, str("name"), str(name), false, false);
        int a = domain_alias.create_row(false);
        domain_alias.set(a, str("name"), str(name), false, false);
        domain_alias.set(a, str("domain"), decimal(d), false, false);
        return d;
    }
    // An account is spread over three rows: the extension holds the password, the user row refers
    // to it through type and id, and the alias holds the name that {account} and the copy's
    // directory show. User and alias refer to each other, so the user's alias column can be set
    // only once the alias row exists.
    static int add_account(int domain, const char* name, const char* password = "") {
        int e = extensions.create_row(false);
        extensions.set(e, str("password"), str(password), false, false);
        int u = users.create_row(false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), decimal(e), false, false);
        users.set(u, str("domain"), decimal(domain), false, false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("name"), str(name), false, false);
        user_alias.set(a, str("user"), decimal(u), false, false);
        user_alias.set(a, str("domain"), decimal(domain), false, false);
        users.set(u, str("alias"), decimal(a), false, false);
        return u;
    }
    // The temporary stream is closed at the end of the statement, so the template is complete on
    // disk before the next line runs. An older template of the same name is overwritten.
    static void template_file(const char* name, const std::string& text) { std::ofstream("html/" + std::string(name)) << text; }
    static std::string read(const std::string& path) { return S(read_file(str::from(path), true)); }
    // Gives just the permission bits, and -1 for a missing path, so a missing file cannot pass for
    // one with the right mode.
    static int mode_of(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
    // The context of the last record whose text is text.
    static std::string logged_context(const std::string& text) {
        // The log is shared, so the lock is held for the whole walk; the result is copied into a
        // std::string before the lock is released.
        mutex_holder h(log_mutex);
        // Differs from an empty string, so a missing record cannot be mistaken for one logged with
        // an empty context.
        std::string out = "(none)";
        // Goes on after a hit, so a later record replaces an earlier one.
        for (const log_record& r : log_entries)
            if (r.text.to_string() == text) out = r.context.to_string();
        return out;
    }
    // The attributes that come with a phone's request: "filename" names the copy, and "ip", in
    // parsed form, is the address later written into the web addresses.
    static std::map<str, str> request(const char* filename) {
        return {{str("ip"), parse_ip_address(str("127.0.0.1"))}, {str("mac"), str("0004F2000001")},
                {str("filename"), str(filename)}};
    }
    // The relative paths "html" and "generated" rely on it: some tests expect no "generated" at
    // all, which needs a directory that no earlier test wrote to.
    test_support::scratch_dir dir;
    int home = 0, other = 0;
};

TEST_F(pnp_generation, one_private_copy_per_account) {
    int a = add_account(home, "41", "secret1"), b = add_account(other, "42", "secret2");
    template_file("t.cfg", "user={account}\npass={password}\n");
    test_support::marked_log log(true);
    // The text is made once. {account} and {password} outside a loop take the first account of the
    // list, so the copy kept for "42" also holds the values of "41".
    std::string text = S(generate_pnp_file({a, b}, str("t.cfg"), request("phone-0004F2000001.cfg")));
    EXPECT_EQ(text, "user=41\npass=secret1\n");
    EXPECT_EQ(read("generated/home.example/41/phone-0004F2000001.cfg"), text);
    EXPECT_EQ(read("generated/other.example/42/phone-0004F2000001.cfg"), text);
    // The copy contains passwords, so the file and both directory levels are open to their owner
    // alone.
    EXPECT_EQ(mode_of("generated/home.example/41/phone-0004F2000001.cfg"), 0600);
    EXPECT_EQ(mode_of("generated/home.example/41"), 0700);
    EXPECT_EQ(mode_of("generated/home.example"), 0700);
    // Keeping copies and logging the text exclude each other; the heading used for logged text
    // must not appear here.
    EXPECT_EQ(log.count("Generated PnP file:"), 0);
    // Without a requested name the copy is kept under the entry's name.
    generate_pnp_file({a}, str("t.cfg"), request(""));
    EXPECT_EQ(read("generated/home.example/41/t.cfg"), text);
    // No accounts: the text, and no copy.
    EXPECT_EQ(S(generate_pnp_file({}, str("t.cfg"), request("none.cfg"))), "user=\npass=\n");
    // The directory is named after the account, so without one there is no place for a copy, and
    // the account placeholders write nothing.
    EXPECT_FALSE(std::filesystem::exists("generated/home.example/41/none.cfg"));
}

// Two different failures give the same empty result: "nope.cfg" has no entry, and "t.xml" has an
// entry but no file under "html/". Neither leaves even an empty "generated" behind.
TEST_F(pnp_generation, unknown_entry_or_missing_template_give_nothing) {
    int a = add_account(home, "41");
    EXPECT_EQ(S(generate_pnp_file({a}, str("nope.cfg"), request("x"))), "");
    EXPECT_EQ(S(generate_pnp_file({a}, str("t.xml"), request("x"))), "");
    EXPECT_FALSE(std::filesystem::exists("generated"));
}

TEST_F(pnp_generation, copies_stay_inside_generated) {
    int a = add_account(home, "41");
    // Account names become a part of the path too, so a bad name has to stop the copy even when
    // the requested file name is harmless.
    int up = add_account(home, "../x");
    int slash = add_account(home, "a/b");
    template_file("t.cfg", "x");
    const struct {
        int account;
        const char* filename;
        // A relative name with a subdirectory is accepted and the directory is created; names that
        // climb, start at the root or begin with a dot give no copy.
        const char* copy;   // the copy expected, or null: none
    } cases[] = {
        {a, "../../x", nullptr},
        {a, "/etc/x", nullptr},
        {a, ".hidden", nullptr},
        {a, "sub/dir.cfg", "generated/home.example/41/sub/dir.cfg"},
        {up, "y.cfg", nullptr},
        {slash, "y.cfg", nullptr},
    };
    for (const auto& c : cases) {
        test_support::marked_log log(true);
        // The phone gets its text in each case; a refused path costs just the copy.
        EXPECT_EQ(S(generate_pnp_file({c.account}, str("t.cfg"), request(c.filename))), "x") << c.filename;
        if (c.copy) {
            EXPECT_EQ(read(c.copy), "x") << c.filename;
            EXPECT_EQ(mode_of("generated/home.example/41/sub"), 0700);
        } else {
            // Exactly one record per refusal. The log object is made anew for each case, so
            // earlier refusals are not counted.
            EXPECT_EQ(log.lines().size(), 1u) << c.filename;
        }
    }
    // These are places where a path taken literally could end up: from
    // "generated/home.example/41", "../../x" leads to "generated/x", and the account "a/b" would
    // create "generated/home.example/a".
    EXPECT_FALSE(std::filesystem::exists("x"));
    EXPECT_FALSE(std::filesystem::exists("generated/x"));
    EXPECT_FALSE(std::filesystem::exists("generated/home.example/x"));
    EXPECT_FALSE(std::filesystem::exists("generated/home.example/a"));
}

// The limit is exclusive: 262143 bytes are still copied, 262144 (256 * 1024) are not.
TEST_F(pnp_generation, copy_size_limit) {
    int a = add_account(home, "41");
    const struct {
        int size;
        bool copied;
    } cases[] = {{262143, true}, {262144, false}};
    for (const auto& c : cases) {
        // Without placeholders the output is exactly as long as the template, so the size can be
        // set to the byte.
        template_file("t.cfg", std::string(c.size, 'q'));
        std::string file = "f" + std::to_string(c.size);
        test_support::marked_log log(true);
        // The full text is returned on both sides of the limit; the limit concerns the copy alone.
        EXPECT_EQ(generate_pnp_file({a}, str("t.cfg"), request(file.c_str())).length(), c.size);
        EXPECT_EQ(std::filesystem::exists("generated/home.example/41/" + file), c.copied) << c.size;
        // The record names the entry "t.cfg" and not the requested file name.
        EXPECT_EQ(log.count("Did not write file t.cfg because size 262144 is too big:"), c.copied ? 0 : 1);
    }
}

TEST_F(pnp_generation, logged_instead_of_copied_with_secrets_masked) {
    set_setting_raw(s_tftp_log, str("false"));
    int a = add_account(home, "41", "topsecret");
    const struct {
        int size;
        const char* heading;
    } cases[] = {{2047, "Generated PnP file:"}, {2048, "Generated PnP file (first 2K):"}};
    // 2047 bytes are logged whole under the plain heading. At 2048 the "first 2K" heading is
    // already used although nothing is cut off yet: min(2048, 2048) is still the full text.
    for (const auto& c : cases) {
        template_file("t.cfg", std::string(c.size, 'l'));
        test_support::marked_log log(true);
        generate_pnp_file({a}, str("t.cfg"), request("l.cfg"));
        EXPECT_EQ(log.count(c.heading), 1) << c.size;
        EXPECT_EQ(logged_context(c.heading), std::string(std::min(c.size, 2048), 'l'));
    }
    // With copying switched off, not even the directory is created.
    EXPECT_FALSE(std::filesystem::exists("generated"));

    // {admin-pass} comes from the domain's row and not from the account's, so it is set there.
    domains.set(home, str("prov_pass"), str("adminsecret"), false, false);
    template_file("t.cfg", "p={password}|s={sip-pass}|a={admin-pass}|h={webhash}|u={account}");
    test_support::marked_log log(true);
    std::string text = S(generate_pnp_file({a}, str("t.cfg"), request("l.cfg")));
    // The phone has to receive the real values; masking is for the log. The check stops at "h="
    // and leaves the hash itself open.
    EXPECT_NE(text.find("p=topsecret|s=topsecret|a=adminsecret|h="), std::string::npos);
    // The four secret values are masked one by one, and {account} stays readable.
    EXPECT_EQ(logged_context("Generated PnP file:"), "p=****|s=****|a=****|h=****|u=41");
}

TEST_F(pnp_generation, web_addresses_of_the_phone) {
    int a = add_account(home, "41");
    // The listeners decide the ports the phone is told.
    reset_listening_ports();
    // The second argument decides between plain HTTP (false) and HTTPS (true): the expected text
    // has 18931 in the http address and 18932 in the https one.
    open_web_listeners(str("127.0.0.1:18931"), false, 0);
    open_web_listeners(str("127.0.0.1:18932"), true, 0);
    // "fw" holds a relative value, to be joined to the server's address, and "abs" a complete
    // address, to be passed on unchanged.
    int row = pnp_parms.create_row(false);
    pnp_parms.set(row, str("name"), str("fw"), false, false);
    pnp_parms.set(row, str("value"), str("firmware.bin"), false, false);
    row = pnp_parms.create_row(false);
    pnp_parms.set(row, str("name"), str("abs"), false, false);
    pnp_parms.set(row, str("value"), str("https://example.com/f.bin"), false, false);
    // "prov" is the directory used when the placeholder names none; an argument such as "cfg" or
    // "fwdir" replaces it. The unknown parameter "none" writes nothing, which shows as "||" in the
    // result.
    template_file("t.cfg", "{http-url}|{https-url cfg}|{http-resource fw}|{http-resource fw fwdir}|"
                           "{http-resource abs}|{http-resource none}|{ip-adr}");
    std::string text = S(generate_pnp_file({a}, str("t.cfg"), request("w.cfg")));
    // The old ports are dropped before the next listeners open, so the second half is judged on
    // ports 80 and 18933 alone.
    reset_listening_ports();
    EXPECT_EQ(text, "http://127.0.0.1:18931/prov|https://127.0.0.1:18932/cfg|http://127.0.0.1:18931/prov/firmware.bin|"
                    "http://127.0.0.1:18931/fwdir/firmware.bin|https://example.com/f.bin||127.0.0.1");

    // Port 80: the URL keeps it, the resource leaves it out; both are plain
    // HTTP whatever the phone came over.
    open_web_listeners(str("127.3.9.7:80"), false, 0);
    open_web_listeners(str("127.3.9.7:18933"), true, 0);
    template_file("t.cfg", "{http-url}|{http-resource fw}");
    text = S(generate_pnp_file({a}, str("t.cfg"), request("w.cfg")));
    reset_listening_ports();
    EXPECT_EQ(text, "http://127.0.0.1:80/prov|http://127.0.0.1/prov/firmware.bin");
}

TEST_F(pnp_generation, stored_templates_give_the_phone_its_values) {
    register_stored_files();
    // The stored files must be registered first, since the description is read from one of them.
    // Its entries join those made in SetUp().
    load_pnp_description(web_pages::get_file_text(str("pnp.xml")));
    // The characters "<&>" must reach this plain text file as they are; escaping would give the
    // phone a wrong password.
    int a = add_account(home, "41", "pw<&>");
    int b = add_account(home, "42", "second");
    std::string yealink = S(generate_pnp_file({a, b}, str("yealink_mac.txt"), request("001565A1B2C3.cfg")));
    for (const char* line : {"account.1.user_name = 41\n", "account.1.password = pw<&>\n",
                             "account.1.sip_server.1.address = home.example\n", "account.2.user_name = 42\n",
                             "account.2.password = second\n", "auto_provision.server.url = http://"})
        EXPECT_NE(yealink.find(line), std::string::npos) << line << " in\n" << yealink;
    // Two accounts give two numbered blocks and no third one.
    EXPECT_EQ(yealink.find("account.3."), std::string::npos);
    // A brace left over would mean a placeholder in the stored template that the engine did not
    // take.
    EXPECT_EQ(yealink.find("{"), std::string::npos) << yealink;
    EXPECT_EQ(read("generated/home.example/42/001565A1B2C3.cfg"), yealink);

    // Generated without accounts, so the file has to stay well-formed XML even where account
    // placeholders write nothing.
    std::string polycom = S(generate_pnp_file({}, str("polycom_sip.xml"), request("sip.cfg")));
    ASSERT_FALSE(polycom.empty());
    EXPECT_NE(polycom.find("voIpProt.server.1.address=\"127.0.0.1\""), std::string::npos) << polycom;
    std::ofstream("sip.xml") << polycom;
    // xmllint has to be installed where the test runs: system() gives a nonzero result when the
    // command is not found as well as when the XML is bad.
    EXPECT_EQ(std::system("xmllint --noout sip.xml"), 0) << polycom;
    // Loading the stored description filled these as well, while TearDown() itself names just
    // pnp_entries.
    pnp_parms.clear();
    pnp_ua.clear();
    pnp_mac_ranges.clear();
}

}  // namespace
