// Configuration load, revived run-time state, the in-place restart, the
// table of certificates, the address book and the first domain.
#include "frame/restart.h"
#include "web/web_server_state.h"

#include "config/accounts.h"
#include "config/export.h"
#include "core/ip.h"
#include "core/time.h"
#include "security/builtin_certificate.h"
#include "sipserver/ports.h"
#include "frame_fixture.h"
#include "security/security_state.h"
#include "sipserver/access_list.h"

namespace {

// Clears what these tests switch on or fill beyond the base fixture, before the base cleans up its
// own part.
struct restart : frame_test {
    void TearDown() override {
        frame_active = false;
        clear_bw_lists();
        frame_test::TearDown();
    }
};

// Here date holds the monotonic expiry in hex and ad the same moment as wall-clock text. Only ad
// still means something after a reboot, so the tests pass "00" for a date that is out of use.
int add_registration(const str& date, const str& ad) {
    int r = registrations.create_row(false);
    registrations.set(r, str("contact"), str("sip:40@192.0.2.1"), false, false);
    registrations.set(r, str("date"), date, false, false);
    registrations.set(r, str("ad"), ad, true, false);
    return r;
}

// A negative count gives a moment in the past, for a registration that has already run out.
str wall_in(int seconds) {
    timestamp t = timestamp::now();
    t.add_seconds(seconds);
    return t.to_text();
}

// The monotonic expiry stored in date, in seconds from now.
int64_t seconds_left(int row) {
    // The stored value counts nanoseconds on the monotonic clock, so it is compared with
    // rtimestamp, not with wall time. The division drops the fraction: 99.9 seconds left reads as
    // 99.
    timestamp raw = timestamp::from_hex(registrations.get(row, str("date")));
    return ((int64_t)raw.value - rtimestamp::now().value) / 1000000000;
}

TEST_F(restart, registrations_keep_their_remaining_lifetime) {
    // Four cases: a lifetime still running is kept, one run out is dropped, a date without ad is
    // dropped, and a row without date is kept although its ad has passed.
    int future = add_registration(str("00"), wall_in(100));
    int past = add_registration(str("00"), wall_in(-5));
    int no_ad = add_registration(str("00"), str());
    int no_date = add_registration(str(), wall_in(-5));
    int idx = regidx.create_row(false);
    regidx.set(idx, str("reg"), dec(future), false, false);
    restore_runtime_state();
    ASSERT_TRUE(registrations.has_row(future));
    int64_t left = seconds_left(future);
    // The lower bound leaves room for the dropped fraction and the time the restore itself takes.
    EXPECT_GE(left, 98);
    EXPECT_LE(left, 100);
    // Sixteen hex digits are a full 64-bit value, so the "00" was replaced.
    EXPECT_EQ(S(registrations.get(future, str("date"))).size(), 16u);
    EXPECT_FALSE(registrations.has_row(past));
    EXPECT_FALSE(registrations.has_row(no_ad));
    EXPECT_TRUE(registrations.has_row(no_date));
    // The index row goes even though the registration it names survives.
    EXPECT_EQ(regidx.row_count(), 0);
}

TEST_F(restart, extensions_lose_avail_and_access_list_enters_the_bw_lists) {
    int e = extensions.create_row(false);
    extensions.set(e, str("avail"), str("busy"), true, false);
    // A blocked /24 network and, inside it, one allowed address, entered as a /32.
    int a = accesslist.create_row(false);
    accesslist.set(a, str("adr"), str("198.51.100.0"), false, false);
    accesslist.set(a, str("mask"), str("24"), false, false);
    accesslist.set(a, str("type"), str("false"), true, false);
    int w = accesslist.create_row(false);
    accesslist.set(w, str("adr"), str("198.51.100.7"), false, false);
    accesslist.set(w, str("mask"), str("32"), false, false);
    accesslist.set(w, str("type"), str("true"), true, false);
    restore_runtime_state();
    EXPECT_EQ(S(extensions.get(e, str("avail"))), "");
    EXPECT_FALSE(is_address_allowed(parse_ip_address(str("198.51.100.9"))));
    EXPECT_TRUE(is_address_allowed(parse_ip_address(str("198.51.100.7"))));
    EXPECT_TRUE(is_address_allowed(parse_ip_address(str("203.0.113.1"))));
}

TEST_F(restart, empty_certificate_table_gets_the_built_in_ca_for_servers_only) {
    load_certificate_table();
    ASSERT_EQ(certificates.row_count(), 1);
    int row = certificates.first_row_id();
    EXPECT_EQ(S(certificates.get(row, str("type"))), "server");
    EXPECT_EQ(S(certificates.get(row, str("subject"))), builtin_ca_name);
    EXPECT_EQ(S(certificates.get(row, str("public"))), builtin_ca_certificate);
    EXPECT_TRUE(exists("certificates/" + std::to_string(row) + ".xml"));
    std::string pem = builtin_ca_certificate;
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
    // The end line has 25 characters, and CR LF makes 27.
    EXPECT_EQ(pem.substr(pem.size() - 27), "-----END CERTIFICATE-----\r\n");
    // Every installation holds the built-in key: the built-in CA vouches
    // for no client, so the HTTPS server asks for no client certificate.
    EXPECT_TRUE(tls_distinguished_names.empty());
    EXPECT_FALSE(certificate::exists(str("client"), str(builtin_ca_name)));
    certificate ca = certificate::find(str("server"), str(builtin_ca_name));
    EXPECT_EQ(S(ca.common_name), builtin_ca_name);
    // A modulus shows that the certificate was parsed, not just stored under its name.
    EXPECT_FALSE(ca.modulus.empty());
}

TEST_F(restart, built_in_ca_in_an_old_table_is_not_trusted_for_clients) {
    {
        // certmap is static and outlives a test, so entries from an earlier one could answer the
        // exists() checks below. The block releases the lock before the load.
        mutex_holder h(certificate::m);
        certificate::certmap.clear();
    }
    // The two rows differ only in type, so the type alone decides which of them is taken into
    // certmap.
    for (const char* type : {"client", "server"}) {
        int row = certificates.create_row(false);
        certificates.set(row, str("public"), str(builtin_ca_certificate), false, false);
        certificates.set(row, str("type"), str(type), false, false);
        certificates.set(row, str("subject"), str(builtin_ca_name), true, true);
    }
    load_certificate_table();
    EXPECT_EQ(certificates.row_count(), 2);   // the rows stay; only trust is withheld
    EXPECT_FALSE(certificate::exists(str("client"), str(builtin_ca_name)));
    EXPECT_TRUE(certificate::exists(str("server"), str(builtin_ca_name)));
    EXPECT_TRUE(tls_distinguished_names.empty());
}

TEST_F(restart, certificate_rows_without_name_are_deleted) {
    int blank = certificates.create_row(false);
    // A subject of nothing but white space counts as no name.
    certificates.set(blank, str("subject"), str(" \t\r\n"), false, false);
    certificates.set(blank, str("type"), str("server"), true, false);
    int named = certificates.create_row(false);
    certificates.set(named, str("subject"), str("  Example CA "), false, false);
    certificates.set(named, str("type"), str("server"), true, false);
    load_certificate_table();
    EXPECT_FALSE(certificates.has_row(blank));
    EXPECT_TRUE(certificates.has_row(named));
    EXPECT_EQ(certificates.row_count(), 1);
    // The key is the type, a space and the subject, trimmed and in lower case: "  Example CA " of
    // type server becomes "server example ca".
    EXPECT_TRUE(certificate::certmap.count(str("server example ca")));
    EXPECT_TRUE(tls_distinguished_names.empty());
}

TEST_F(restart, address_book_numbers_follow_their_display_numbers) {
    int d = add_domain("a.example");
    int typed = adrbook.create_row(false);
    adrbook.set(typed, str("domain"), dec(d), false, false);
    // Spaces, brackets and hyphens are dropped and the leading plus is kept, which gives
    // +493012345 and replaces "old".
    adrbook.set(typed, str("display_number"), str("+49 (30) 123-45"), false, false);
    adrbook.set(typed, str("number"), str("old"), true, false);
    int name = adrbook.create_row(false);
    adrbook.set(name, str("domain"), dec(d), false, false);
    // A display number that is a word is not reduced to digits, so the number stays as it was.
    adrbook.set(name, str("display_number"), str("reception"), false, false);
    adrbook.set(name, str("number"), str("reception"), true, false);
    normalize_address_book();
    EXPECT_EQ(S(adrbook.get(typed, str("number"))), "+493012345");
    EXPECT_EQ(S(adrbook.get(name, str("number"))), "reception");
}

TEST_F(restart, first_domain_without_default_configuration) {
    struct c {
        // No name, a name with no file behind it, and the name of the stored archive: each must
        // end in the plain localhost domain.
        const char* default_name;
    } cases[] = {{""}, {"missing.tar"}, {"default.tar"}};
    // The archive stored in the program is not restored at a first start:
    // it brings no settings file, so the restore would drop the settings.
    register_stored_files();
    for (const c& x : cases) {
        // Each pass needs empty tables, because ensure_default_domain does nothing once a domain
        // exists.
        reset_frame_tables();
        reset_log_state();
        default_config_name = x.default_name;
        ensure_default_domain();
        ASSERT_EQ(domains.row_count(), 1) << x.default_name;
        EXPECT_EQ(S(domains.get(domains.first_row_id(), str("name"))), "localhost");
        EXPECT_EQ(domain_alias.count(str("name"), str("localhost")), 1);
        EXPECT_EQ(logged("Creating default domain"), 1) << x.default_name;
    }
    // A domain exists: nothing happens.
    reset_log_state();
    ensure_default_domain();
    EXPECT_EQ(domains.row_count(), 1);
    EXPECT_EQ(logged("Creating default domain"), 0);
}

TEST_F(restart, first_domain_from_the_generated_default_configuration) {
    std::string script = std::string(TOLVARD_SOURCE_DIR) + "/tools/make_default_config.sh";
    if (!exists(script)) GTEST_SKIP() << "no default configuration script";
    // The arguments 40 and 2 ask for two extensions starting at 40, so the last one is 41, the
    // alias checked below.
    ASSERT_EQ(system((script + " first.xml 40 2 >/dev/null").c_str()), 0);
    default_config_name = "first.xml";
    ensure_default_domain();
    EXPECT_EQ(domains.row_count(), 1);
    EXPECT_EQ(users.row_count(), 2);
    EXPECT_EQ(extensions.row_count(), 2);
    EXPECT_EQ(user_alias.count(str("name"), str("41")), 1);
    // The domain came from the document, so the fallback that logs this line did not run.
    EXPECT_EQ(logged("Creating default domain"), 0);
    EXPECT_EQ(S(extensions.get(1, str("password"))).size(), 12u);
}

// The domain of the default configuration is a domain like one created on
// the web: every star code and default a created domain starts with, except
// where the document gave a value of its own.
TEST_F(restart, the_default_configurations_domain_gets_a_new_domains_defaults) {
    std::string script = std::string(TOLVARD_SOURCE_DIR) + "/tools/make_default_config.sh";
    ASSERT_TRUE(exists(script));
    ASSERT_EQ(system((script + " first.xml 40 2 >/dev/null").c_str()), 0);
    std::string own = "<SetEntry table=\"domains\" row=\"1\"><Column name=\"mb_timeout\">3</Column>"
                      "<Column name=\"code_park\">*50</Column></SetEntry>";
    // Puts the entry just before the closing tag, so it comes after everything the script wrote.
    // The sed delimiter is | because the inserted text contains slashes.
    ASSERT_EQ(system(("sed -i 's|</Config>|" + own + "</Config>|' first.xml").c_str()), 0);
    default_config_name = "first.xml";
    ensure_default_domain();
    ASSERT_EQ(domains.row_count(), 1);
    int first = domains.first_row_id();
    // A second domain, made by create_domain, serves as the model for the comparison.
    int created = create_domain(str("b.example"), str());
    ASSERT_GT(created, 0);
    int compared = 0;
    for (const str& column : domains.column_names()) {
        std::string c = S(column), want = S(domains.get(created, column));
        // The names differ by design. A column that is empty in the created domain has no default
        // to compare.
        if (c == "name" || want.empty()) continue;
        compared++;
        // For the two columns the document sets itself, its value must win over the default.
        if (c == "mb_timeout") want = "3";
        if (c == "code_park") want = "*50";
        EXPECT_EQ(S(domains.get(first, column)), want) << c;
    }
    // Keeps the loop from passing without having compared much, as it would if create_domain
    // filled in few columns. The two overridden columns count as well.
    EXPECT_GE(compared, 52);   // 44 codes and the 8 defaults
    EXPECT_EQ(S(domains.get(first, str("code_govm"))), "*97");
    // Saved: the row file holds them.
    EXPECT_NE(slurp("domains/" + std::to_string(first) + ".xml").find("<code_govm>*97</code_govm>"), std::string::npos);
}

TEST_F(restart, load_applies_log_settings_drops_calls_and_repairs) {
    // The two event switches are turned down in different words, "no" and "false"; only the second
    // has an effect, as the checks below show.
    put("pbx.xml",
        "<?xml version=\"1.0\"?>\r\n<pbx-config><log_level>7</log_level><log_event_sip>no</log_event_sip>"
        "<log_event_media>false</log_event_media><log_length>123</log_length></pbx-config>");
    // A call leg left on disk by an earlier run, and a CO line that refers to it.
    put("legs/4.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><cid>x</cid></row>");
    put("colines/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><leg>4</leg><trunk>9</trunk></row>");
    // With this flag set, loading also drops calls and repairs tables; the next test loads without
    // it.
    frame_active = true;
    load_configuration();
    EXPECT_EQ(get_log_level(), 7);
    EXPECT_TRUE(log_enabled(LOG_SIP, 7));
    // Level 0 is asked for, so it is the facility being off that stops the line, not the log level
    // of 7.
    EXPECT_FALSE(log_enabled(LOG_MEDIA, 0));
    EXPECT_EQ(legs.row_count(), 0);
    EXPECT_EQ(cobjs.row_count(), 0);
    // The repairs ran: music on hold, recordings index, current version.
    EXPECT_EQ(mohs.row_count(), 1);
    EXPECT_EQ(slurp("recordings/index.txt"), " ");
    EXPECT_EQ(S(get_setting(s_version)), "2.0.4");
    // The CO line without account was deleted by the check.
    EXPECT_FALSE(colines.has_row(1));
    // The load changed the global log facility and the version setting; later tests must not
    // inherit them.
    set_log_facility(LOG_MEDIA, true);
    set_setting(s_version, str(), false);
}

TEST_F(restart, load_without_the_frame_changes_no_table) {
    // Much the same CO line as in the test before, again with a trunk that has no row. Without
    // frame_active the check does not run, so the row stays.
    put("colines/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><trunk>9</trunk></row>");
    load_configuration();
    EXPECT_TRUE(colines.has_row(1));
    EXPECT_EQ(mohs.row_count(), 0);
    EXPECT_FALSE(exists("recordings/index.txt"));
}

TEST_F(restart, restart_drops_calls_reloads_and_logs) {
    // With every port setting empty the restart opens no listener, so the test needs no free ports
    // or privileges.
    set_setting(s_ip_http_port, str(), false);
    set_setting(s_ip_https_port, str(), false);
    set_setting(s_ip_ldap_port, str(), false);
    set_setting(s_ip_sip_udp_port, str(), false);
    set_setting(s_ip_sip_tcp_port, str(), false);
    set_setting(s_ip_sip_tls_port, str(), true);
    int d = add_domain("a.example");
    // A leg and a call that refers to it, so that the restart has something to drop in both
    // tables.
    int leg = legs.create_row(false);
    legs.set(leg, str("cid"), str("abc"), false, false);
    int call = cobjs.create_row(false);
    cobjs.set(call, str("leg"), dec(leg), false, false);
    frame_active = true;
    // Starts without listeners, so the check on web_listeners below sees only what the restart
    // opened.
    reset_listening_ports();
    restart_system();
    EXPECT_EQ(logged("Restart"), 1);
    EXPECT_EQ(legs.row_count(), 0);
    EXPECT_EQ(cobjs.row_count(), 0);
    // The domain must come through the reload with the same row number, while the calls are gone.
    EXPECT_TRUE(domains.has_row(d));
    EXPECT_TRUE(web_listeners.empty());
    reset_listening_ports();
    load_settings();
}

}  // namespace
