// The trunk text: the 41 export lines, the import's keys, values, skipped
// lines and CO lines, one announced save per column line, and the
// password mask.
#include "admin/trunk_text.h"

#include <gtest/gtest.h>

#include <string>

#include "../config/config_fixture.h"
#include "../link/link_test_util.h"
#include "admin/trunk_setup.h"
#include "trunkcalls/colines.h"
#include "web/http_session.h"

using namespace link_test;

namespace {

// Fixture with one named trunk in one domain and a session that carries the same domain id, as the
// import takes a session along with the text. The queues are cleared last, after the rows have
// been written.
class trunk_text_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
        t = trunks.create_row(false);
        trunks.set(t, str("domain"), dec(d), false, false);
        trunks.set(t, str("name"), str("Carrier"), true, false);
        session.set_variable(str("domain"), dec(d));
        clear_queues();
    }
    void TearDown() override {
        // One test installs the set-up callback on the shared table; it must not outlive that
        // test.
        trunks.set_change_callback(nullptr);
        clear_queues();
    }
    // Reads the table anew on each call, so a check after an import sees the stored value.
    std::string cell(const char* column) { return S(trunks.get(t, str(column))); }
    void import(const std::string& text) { import_trunk_text(t, B(text), session); }
    int d = 0, t = 0;
    http_session session{1};
};

TEST_F(trunk_text_test, export_writes_the_41_lines_in_order) {
    // 42 columns, of which the last five, use_epid to cur, must not show up in the text. The other
    // 37, with the heading, the name and the two CO line entries, make the 41 lines.
    const char* columns[] = {"type", "to", "reg_pass", "dir", "dis", "global", "reg_display", "reg_account",
                             "reg_registrar", "reg_keep", "reg_user", "icid", "require", "outbound_proxy",
                             "remote_party", "dial_extension", "prefix", "trusted", "redirect", "rfcrtp", "analog",
                             "send_email", "use_uuid", "ring180", "failover", "privacy", "glob", "request_timeout",
                             "codecs", "codec_lock", "expires", "from_user", "tel", "dtmf", "aadr", "interoffice",
                             "dialplan", "use_epid", "uuid", "status", "minor", "cur"};
    // Every cell holds its own column name, so two columns exchanged in the export show up in the
    // comparison.
    for (const char* c : columns) trunks.set(t, str(c), B(std::string("v-") + c), false, false);
    // Replaces the generic value with one that contains colons, which the import further down has
    // to take back whole.
    trunks.set(t, str("to"), str("sip:gw.example:5060;transport=tcp"), false, false);
    trunk_update_colines(t, str("100 101:o"), str("perm"), d);
    std::string id = std::to_string(t);
    std::string expected = "# Trunk " + id + " in domain pbx.example\r\n"
        "Name: Carrier\r\nType: v-type\r\nTo: sip:gw.example:5060;transport=tcp\r\nRegPass: ********\r\n"
        "Direction: v-dir\r\nDisabled: v-dis\r\nGlobal: v-global\r\nDisplay: v-reg_display\r\n"
        "RegAccount: v-reg_account\r\nRegRegistrar: v-reg_registrar\r\nRegKeep: v-reg_keep\r\n"
        "RegUser: v-reg_user\r\nIcid: v-icid\r\nRequire: v-require\r\nOutboundProxy: v-outbound_proxy\r\n"
        "Ani: v-remote_party\r\nDialExtension: v-dial_extension\r\nPrefix: v-prefix\r\nTrusted: v-trusted\r\n"
        "AcceptRedirect: v-redirect\r\nRfcRtp: v-rfcrtp\r\nAnalog: v-analog\r\nSendEmail: v-send_email\r\n"
        "UseUuid: v-use_uuid\r\nRing180: v-ring180\r\nFailover: v-failover\r\nPrivacy: v-privacy\r\n"
        "Glob: v-glob\r\nRequestTimeout: v-request_timeout\r\nCodecs: v-codecs\r\nCodecLock: v-codec_lock\r\n"
        "Expires: v-expires\r\nFromUser: v-from_user\r\nTel: v-tel\r\nTranscodeDtmf: v-dtmf\r\n"
        "AssociatedAddresses: v-aadr\r\nInterOffice: v-interoffice\r\nDialPlan: v-dialplan\r\n"
        "Colines: 100 101:o\r\nDialogPermission: perm\r\n";
    EXPECT_EQ(S(export_trunk_text(t)), expected);
    // An id without a row and the id 0 both give empty text, without even the heading.
    EXPECT_EQ(S(export_trunk_text(t + 100)), "");
    EXPECT_EQ(S(export_trunk_text(0)), "");

    // Export, import, export: the same text, the password kept.
    std::string text = S(export_trunk_text(t));
    import(text);
    EXPECT_EQ(S(export_trunk_text(t)), text);
    // The text held asterisks for this column; reading them back must not store them as the
    // password.
    EXPECT_EQ(cell("reg_pass"), "v-reg_pass");
    // Columns the text does not mention keep their values through an import.
    EXPECT_EQ(cell("use_epid"), "v-use_epid");
    EXPECT_EQ(cell("uuid"), "v-uuid");
}

// The text mixes all three line ends: CR LF, a lone LF, and a lone CR after "DISABLED:true". If
// the lone CR did not end its line, the Type line would be swallowed by the value before it.
TEST_F(trunk_text_test, import_keys_values_and_skipped_lines) {
    // The columns start with other values, so that the emptied prefix and the replaced dis can be
    // told from cells nobody wrote.
    trunks.set(t, str("prefix"), str("99"), false, false);
    trunks.set(t, str("dis"), str("x"), false, false);
    trunks.set(t, str("reg_pass"), str("stored"), true, false);
    import("# Trunk 1 in domain elsewhere\n"
           "\n"
           "To: sip:a.example:5061:extra\r\n"
           "DISABLED:true\r"
           "::Type::  register  \n"
           "reguser: first second\r\n"
           "Prefix\n"
           "Unknown: whatever\n"
           "#Name: Hidden\n"
           "ani: 1\n"
           "Ani: 2\n"
           "RegPass: ********\n");
    EXPECT_EQ(cell("to"), "sip:a.example:5061:extra");   // colons belong to the value
    EXPECT_EQ(cell("dis"), "true");                      // keys in any case, blank optional
    // The blanks on both sides of the value are gone as well.
    EXPECT_EQ(cell("type"), "register");                 // leading colons skipped
    EXPECT_EQ(cell("reg_user"), "first second");         // no first-word cut
    EXPECT_EQ(cell("prefix"), "");                       // a bare key empties its column
    // "#Name: Hidden" counts as a comment although a valid key follows the mark.
    EXPECT_EQ(cell("name"), "Carrier");
    EXPECT_EQ(cell("remote_party"), "2");                // a later line wins
    EXPECT_EQ(cell("reg_pass"), "stored");               // the mask keeps the password
    // The heading names another domain, but it is a comment line too and cannot move the trunk.
    EXPECT_EQ(cell("domain"), S(dec(d)));
    import("RegPass: new\n");
    EXPECT_EQ(cell("reg_pass"), "new");
}

TEST_F(trunk_text_test, each_column_line_is_saved_and_announced_then_the_co_lines) {
    // Installed by hand, since the fixture leaves the table without a callback; without it no edit
    // would reach the queue.
    trunks.set_change_callback(on_trunk_row_changed);
    trunk_update_colines(t, str("100"), str(), d);
    // Drops whatever preparing the CO lines may have queued, so that the count below starts at
    // zero.
    clear_queues();
    // The CO lines unchanged: only the two column lines set the trunk up.
    import("Name: Renamed\nColines: 100\nType: gateway\n# comment\nbogus: 1\n");
    int setups = 0;
    // The comparison yields 0 or 1, so the sum is the number of envelopes that hold a set-up;
    // other commands are passed over.
    for (const std::string& e : take_srv_queue()) setups += e.find("<sns:SetupTrunk>") != std::string::npos;
    EXPECT_EQ(setups, 2);
    EXPECT_EQ(cell("name"), "Renamed");
    EXPECT_EQ(cell("type"), "gateway");
    import("Colines: 200:i 201\nDialogPermission: p\n");
    str lines, permission;
    trunk_colines_list(t, lines, permission);
    EXPECT_EQ(S(lines), "200:i 201");
    EXPECT_EQ(S(permission), "p");
    // Without a Colines line the trunk keeps no CO lines.
    import("Type: register\n");
    trunk_colines_list(t, lines, permission);
    // The variable still held "200:i 201" from the listing before, so the listing must also
    // overwrite it when there is nothing to report.
    EXPECT_EQ(S(lines), "");
    // A trunk that does not exist: nothing.
    int rows = trunks.row_count();
    import_trunk_text(t + 50, B("Name: x\n"), session);
    // An unchanged row count shows that the import did not create the missing trunk.
    EXPECT_EQ(trunks.row_count(), rows);
}

}  // namespace
