// The calls in progress as XML and as table rows.
#include "admin/current_calls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../config/config_fixture.h"

namespace {

// The fixture builds calls in progress from cobjs rows, with any number of legs rows pointing at
// each. The same rows are then rendered as XML and as HTML, which treat line breaks and trunks
// differently.
class current_calls : public config_test {
protected:
    // The ia column takes an account's row id. Left empty, no account name is added to the called
    // party.
    int call(int domain, const char* from, const char* to, const char* state, const char* ia = "") {
        int r = cobjs.create_row(false);
        cobjs.set(r, str("domain"), dec(domain), false, false);
        cobjs.set(r, str("from"), str(from), false, false);
        cobjs.set(r, str("to"), str(to), false, false);
        cobjs.set(r, str("state"), str(state), false, false);
        cobjs.set(r, str("ss"), str("1700000000"), false, false);
        cobjs.set(r, str("ia"), str(ia), false, false);
        return r;
    }
    // A leg is tied to its call through ref, which holds the call's row id. The trunk is a trunk
    // row id as text, or empty for a leg without a trunk.
    void leg(int cobj, const std::string& trunk) {
        int r = legs.create_row(false);
        legs.set(r, str("ref"), dec(cobj), false, false);
        legs.set(r, str("trunk"), str(trunk.c_str()), false, false);
    }
};

TEST_F(current_calls, no_calls) {
    // The XML keeps its root element even with no calls, so a parser still gets a document; the
    // table rows are simply empty.
    EXPECT_EQ(xml_current_calls(false, str("reg_calls.htm"), 0).to_string(), "<Calls></Calls>");
    EXPECT_EQ(html_active_calls(false, str("reg_calls.htm"), 0).to_string(), "");
}

TEST_F(current_calls, elements_in_order_trunks_escaping_and_scope) {
    int d = add_domain("a.example");
    int other = add_domain("b.example");
    int t1 = trunks.create_row(false);
    trunks.set(t1, str("name"), str("Carrier & Co"), false, false);
    int t2 = trunks.create_row(false);
    trunks.set(t2, str("name"), str("Backup"), false, false);
    // Both the name and the state hold a line break and markup characters, so one call shows how
    // each output handles them.
    int c1 = call(d, "\"A<b & c\r\nd\" <sip:201@a.example>", "<sip:202@a.example>", "connected\r\n<x>");
    leg(c1, std::to_string(t1));
    // A leg without a trunk between two named ones must not add a separator: the result is Carrier
    // & Co/Backup, with one slash.
    leg(c1, "");
    leg(c1, std::to_string(t2));
    int c2 = call(other, "<sip:301@b.example>", "<sip:302@b.example>", "ringing");
    std::string xml = xml_current_calls(true, str("dom_calls.htm"), d).to_string();
    // The start time is cut out of the output, 7 being the length of the opening tag, and reused
    // in the exact comparisons below. Its format is therefore not checked here, only that it is
    // not empty.
    std::string start = xml.substr(xml.find("<Start>") + 7, xml.find("</Start>") - xml.find("<Start>") - 7);
    EXPECT_FALSE(start.empty());
    // The line break vanishes from the name, giving cd, and from the state. The call of the other
    // domain is absent because the first argument limits the list to domain d.
    EXPECT_EQ(xml, "<Calls><Call><Start>" + start +
                       "</Start><From>A&#60;b &#38; cd (201)</From><To>202</To><State>connected&#60;x&#62;</State>"
                       "<Index>" + std::to_string(c1) + "</Index><Gain></Gain><Trunk>Carrier &#38; Co/Backup</Trunk>"
                       "</Call></Calls>");
    EXPECT_EQ(xml.find("<br>"), std::string::npos);
    // A well-formed document for an XML parser (xmllint exits 0 only then).
    call(other, "\" \t<&>\x01\" <sip:7@b.example>", "<sip:8@b.example>", "  lead\x02");
    {
        std::ofstream f("calls.xml", std::ios::binary);
        // The function returns only the Calls element, so the XML declaration is added here. The
        // call added just before carries control characters that XML 1.0 does not allow, which
        // makes the parser's verdict meaningful.
        f << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" << xml_current_calls(false, str(), d).to_string() << "\n";
    }
    // Error output and exit status go into the same pipe, so comparing with rc=0 alone demands
    // both success and no messages.
    FILE* p = popen("xmllint --noout calls.xml 2>&1; echo \"rc=$?\"", "r");
    ASSERT_NE(p, nullptr);
    std::string lint;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) lint.append(buf, n);
    pclose(p);
    // 127 is the shell's status for a command not found; checking it first tells a missing tool
    // apart from malformed XML.
    ASSERT_EQ(lint.find("rc=127"), std::string::npos) << "xmllint is missing (Debian package libxml2-utils): " << lint;
    EXPECT_EQ(lint, "rc=0\n");
    std::string all = xml_current_calls(false, str("reg_calls.htm"), d).to_string();
    // With the limit off, the other domain's call is listed too. It has no legs, so the Trunk
    // element is left out altogether.
    EXPECT_NE(all.find("<Index>" + std::to_string(c2) + "</Index><Gain></Gain></Call>"), std::string::npos) << all;

    std::string rows = html_active_calls(true, str("dom_calls.htm"), d).to_string();
    // Unlike the XML, the table cells keep each line break as a br element, and the delete link
    // carries the call's row id.
    EXPECT_EQ(rows, "<tr><td>" + start + "</td><td>A&#60;b &#38; c<br>\nd (201)</td><td>202</td><td>connected<br>\n&#60;x&#62;"
                    "</td><td><a href=\"dom_calls.htm?delete_call=" + std::to_string(c1) +
                    "\"><img src=\"img/delete.gif\"></a></td></tr>\r\n");
    EXPECT_EQ(html_active_calls(true, str("dom_calls.htm"), 424242).to_string(), "");
}

TEST_F(current_calls, rows_by_numeric_id_and_the_account_name_added) {
    int d = add_domain("a.example");
    int u = add_account(d, "200");
    std::vector<int> ids;
    // Only the eleventh call names an account. The temporary behind c_str() lives until the whole
    // push_back expression ends, so the pointer is valid inside call().
    for (int i = 0; i < 11; i++) ids.push_back(call(d, "<sip:1@a.example>", "<sip:2@a.example>", "s", i == 10 ? dec(u).c_str() : ""));
    std::string rows = html_active_calls(false, str("reg_calls.htm"), d).to_string();
    // If ids start at 1, these are calls 9 and 10, which sort the wrong way round as text. The
    // closing quote in the search text keeps one id from matching the start of a longer one.
    size_t p9 = rows.find("delete_call=" + std::to_string(ids[8]) + "\""),
           p10 = rows.find("delete_call=" + std::to_string(ids[9]) + "\"");
    ASSERT_NE(p9, std::string::npos);
    ASSERT_NE(p10, std::string::npos);
    EXPECT_LT(p9, p10);
    EXPECT_NE(rows.find("<td>2 (200)</td>"), std::string::npos) << rows;
    // A trunk leg whose trunk row is gone leaves a "/" only after a name.
    int t = trunks.create_row(false);
    trunks.set(t, str("name"), str("T"), false, false);
    // Missing trunk 999 comes before any name and adds nothing, T follows, and missing 998 then
    // adds the slash: T/.
    leg(ids[0], "999");
    leg(ids[0], std::to_string(t));
    leg(ids[0], "998");
    EXPECT_NE(xml_current_calls(false, str(), d).to_string().find("<Trunk>T/</Trunk>"), std::string::npos);
}

}  // namespace
