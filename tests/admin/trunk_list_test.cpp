// The trunk list: selection column, struck disabled names and the link
// rule, the status texts, the REGISTER link, escaping and name order.
#include "admin/trunk_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../config/config_fixture.h"
#include "config/settings_catalogue.h"
#include "config/translation.h"

namespace {

// Rows are written straight into trunks and the generated HTML is compared as text, so columns
// such as "status" and "minor" can be given any value.
class trunk_list_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
    }
    // A domain of 0 stands for the fixture's own domain d; another id places the trunk outside the
    // list under test.
    int add(const std::map<std::string, std::string>& cells, int domain = 0) {
        int t = trunks.create_row(false);
        trunks.set(t, str("domain"), dec(domain ? domain : d), false, false);
        for (auto& [c, v] : cells) trunks.set(t, str(c.c_str()), str(v.c_str()), false, false);
        return t;
    }
    std::string list(int rights, bool may_edit) {
        return html_trunk_list(rights, d, str("dom_trunks.htm"), str("dom_trunk_edit.htm"), may_edit).to_string();
    }
    int d = 0;
};

TEST_F(trunk_list_test, rows_by_name_with_status_links_and_escaping) {
    // The rows are added as b, a, c, d, so creation order and name order differ and the output
    // must follow the names.
    int reg = add({{"name", "b<reg>"}, {"type", "register"}, {"status", "200 OK"}, {"minor", "30 s"},
                   {"reg_account", "<acc>"}, {"outbound_proxy", "sip:p&q"}});
    int gw = add({{"name", "a gw"}, {"type", "gateway"}});
    int off = add({{"name", "c off"}, {"type", "register"}, {"dis", "true"}, {"status", "x"}});
    int bare = add({{"name", "d"}, {"type", "register"}, {"status", "408 Request Timeout"}});
    // Belongs to another domain and must not show up anywhere in the expected text.
    add({{"name", "foreign"}}, add_domain("other.example"));
    std::string r = std::to_string(reg), g = std::to_string(gw), o = std::to_string(off),
                b = std::to_string(bare);
    // The status cell depends on the row: "Disabled" hides the stored "x", "minor" follows the
    // status in brackets only when it is set, and a gateway without a status shows "Enabled". The
    // REGISTER link goes by type alone, so the disabled register trunk has it and the gateway does
    // not. Names, accounts and proxies are escaped with numeric entities.
    std::string expected =
        "<tr><td><input type=\"checkbox\" name=gateway_" + g + " id=" + g + "/></td>"
        "<td><a href=\"dom_trunk_edit.htm?trunk=" + g + "\">a gw (" + g + ")</a></td><td></td><td></td>"
        "<td>Enabled</td><td align=center></td></tr>\r\n"
        "<tr><td><input type=\"checkbox\" name=register_" + r + " id=" + r + "/></td>"
        "<td><a href=\"dom_trunk_edit.htm?trunk=" + r + "\">b&#60;reg&#62; (" + r + ")</a></td>"
        "<td>&#60;acc&#62;</td><td>sip:p&#38;q</td><td>200 OK (30 s)</td>"
        "<td align=center><a href=\"dom_trunks.htm?trunkreg=" + r + "\">REGISTER</a></td></tr>\r\n"
        "<tr><td><input type=\"checkbox\" name=register_" + o + " id=" + o + "/></td>"
        "<td><strike><a href=\"dom_trunk_edit.htm?trunk=" + o + "\">c off (" + o + ")</a></strike></td>"
        "<td></td><td></td><td>Disabled</td>"
        "<td align=center><a href=\"dom_trunks.htm?trunkreg=" + o + "\">REGISTER</a></td></tr>\r\n"
        "<tr><td><input type=\"checkbox\" name=register_" + b + " id=" + b + "/></td>"
        "<td><a href=\"dom_trunk_edit.htm?trunk=" + b + "\">d (" + b + ")</a></td><td></td><td></td>"
        "<td>408 Request Timeout</td>"
        "<td align=center><a href=\"dom_trunks.htm?trunkreg=" + b + "\">REGISTER</a></td></tr>\r\n";
    EXPECT_EQ(list(1, true), expected);
}

TEST_F(trunk_list_test, selection_column_and_link_rules) {
    int on = add({{"name", "on"}, {"type", "gateway"}});
    int off = add({{"name", "off"}, {"type", "gateway"}, {"dis", "true"}});
    std::string on_link = "dom_trunk_edit.htm?trunk=" + std::to_string(on);
    std::string off_link = "dom_trunk_edit.htm?trunk=" + std::to_string(off);
    // Inputs first, then what must appear. The selection column disappears only when ac_dom_admin
    // is "false" and rights is 1; rights 0 keeps it. A hyper_link of "false" unlinks only the
    // disabled trunk, whereas may_edit false unlinks both.
    struct row_case {
        int rights;
        const char* ac_dom_admin;
        const char* hyper_link;
        bool may_edit;
        bool selection, on_linked, off_linked;
    } cases[] = {
        {1, "", "", true, true, true, true},
        {1, "false", "", true, false, true, true},
        {0, "false", "", true, true, true, true},
        {1, "", "false", true, true, true, false},
        {1, "", "", false, true, false, false},
    };
    for (const row_case& c : cases) {
        // Setting and column persist between cases, so both are written each time, even when
        // empty.
        set_setting_raw(s_ac_dom_admin, str(c.ac_dom_admin));
        domains.set(d, str("hyper_link"), str(c.hyper_link), false, false);
        std::string out = list(c.rights, c.may_edit);
        EXPECT_EQ(out.find("checkbox") != std::string::npos, c.selection) << c.rights << c.ac_dom_admin;
        EXPECT_EQ(out.find(on_link) != std::string::npos, c.on_linked) << c.hyper_link << c.may_edit;
        EXPECT_EQ(out.find(off_link) != std::string::npos, c.off_linked) << c.hyper_link << c.may_edit;
        // A disabled name is struck through in every case, with or without a link.
        EXPECT_NE(out.find("<strike>"), std::string::npos);
    }
    set_setting_raw(s_ac_dom_admin, str());
    // Domain 0 yields an empty text, not a list across all domains.
    EXPECT_EQ(html_trunk_list(0, 0, str("p"), str("e"), true).to_string(), "");
}

TEST_F(trunk_list_test, status_texts_in_the_domains_language) {
    // Neither trunk has a status, so the cells fall back to the translated words.
    add({{"name", "a"}, {"type", "gateway"}});
    add({{"name", "b"}, {"type", "gateway"}, {"dis", "true"}});
    // The list takes its language from the domain's lang_web, so no session or global setting is
    // needed here.
    domains.set(d, str("lang_web"), str("de"), false, false);
    set_translation(str(), str("enabled"), str("de"), str("Aktiv"));
    set_translation(str(), str("disabled"), str("de"), str("Gesperrt"));
    std::string out = list(0, true);
    EXPECT_NE(out.find("<td>Aktiv</td>"), std::string::npos) << out;
    EXPECT_NE(out.find("<td>Gesperrt</td>"), std::string::npos) << out;
    // Emptied again so that the German words do not carry over into other tests.
    set_translation(str(), str("enabled"), str("de"), str());
    set_translation(str(), str("disabled"), str("de"), str());
}

}  // namespace
