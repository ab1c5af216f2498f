// The administrator's listing of the calls in progress.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "calls/call_objects.h"
#include "calls/status_listing.h"
#include "calls_fixture.h"
#include "config/table.h"

using namespace calls_test;

namespace {

class StatusListing : public calls_fixture {};

// Splits at CR LF and drops the terminators. A last piece without CR LF is kept with a marker, so
// a row that lacks its ending fails the comparisons. Empty text gives no rows.
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// All 34 columns of cobjs, so that the escaping test can fill each cell. A column added to the
// schema must be added here too, or that test does not cover it.
const char* const cobj_columns[] = {"id", "leg", "from", "to", "ss", "st", "dw", "dr", "dt", "hs", "dh",
                                    "tr", "state", "type", "is", "if", "i1", "i2", "i3", "i4", "i5", "i6",
                                    "i7", "iu", "ia", "domain", "clip", "lang", "history", "diversion", "loop",
                                    "cmc", "priority", "tp"};
const char* const leg_columns[] = {"ref",   "id",    "cid",    "ext",      "trunk",  "reg",    "inbound",
                                   "from",  "to",    "state",  "start",    "connect", "digits", "stamp",
                                   "symbol", "party", "cu",    "cr",       "cp",     "cd",     "cc",
                                   "sec",   "codec", "tap",    "listener", "source", "rec",    "pic",
                                   "prio",  "stat",  "tapi",   "number",   "reason", "redirect", "type"};

}  // namespace

TEST_F(StatusListing, EmptyWithoutCalls) { EXPECT_TRUE(cobj_status_html().empty()); }

// A call prints 15 rows and each of its legs 17, so the first leg starts at index 15 and the
// second at 15 + 17 = 32.
TEST_F(StatusListing, RowsOfACallAndItsLegs) {
    int c = add_cobj(domain);
    cobjs.set(c, str("id"), str("a84b4c76e66710@host"), false, false);
    cobjs.set(c, str("state"), str("connected"), false, false);
    cobjs.set(c, str("from"), str("\"A&B\" <sip:41@pbx.example>"), false, false);
    cobjs.set(c, str("to"), str("<sip:42@pbx.example>"), false, false);
    cobjs.set(c, str("i7"), str("hidden-i7"), false, false);
    cobjs.set(c, str("tp"), str("hidden-tp"), false, false);
    // Set before the legs are made, because a leg takes its start time from this clock. 5007 ms is
    // printed as 5.7: seconds, then milliseconds without leading zeros.
    clock_ms() = 5007;
    int a = leg_create(true, str("17"), str("a84b4c76e66710@host"), str("<sip:41@pbx.example>"),
                       str("<sip:42@pbx.example>"), c, false);
    // The primary leg can be written only now, since its row number is not known until leg_create
    // returns.
    cobjs.set(c, str("leg"), dec(a), false, false);
    int b = leg_create(false, str("18"), str("hidden-cid@pbx"), str(), str(), c, true);
    legs.set(b, str("number"), str("hidden-number"), false, false);
    // A leg of no call object is not listed.
    int stray = leg_create(false, str("99"), str("s@pbx"), str(), str(), c + 40, false);
    (void)stray;

    std::vector<std::string> r = rows_of(S(cobj_status_html()));
    // An ASSERT, because the lines below index r and would read past its end if rows were missing.
    ASSERT_EQ(r.size(), 15u + 2 * 17u);
    std::string C = std::to_string(c), D = std::to_string(domain), A = std::to_string(a),
                Bn = std::to_string(b);
    EXPECT_EQ(r[0], "<tr><td colspan=\"2\">cobj=" + C + " domain=" + D + " cid=a84b4c76e66710@host</td></tr>");
    EXPECT_EQ(r[1], "<tr><td colspan=\"2\">state=connected primary_leg=" + A + "</td></tr>");
    EXPECT_EQ(r[2], "<tr><td colspan=\"2\"></td></tr>");
    EXPECT_EQ(r[3], "<tr><td colspan=\"2\">from=\"A&#38;B\" &#60;sip:41@pbx.example&#62; "
                    "to=&#60;sip:42@pbx.example&#62;</td></tr>");
    EXPECT_EQ(r[5], "<tr><td colspan=\"2\">duration_ivr= duration_ring= duration_talk=</td></tr>");
    EXPECT_EQ(r[11], "<tr><td colspan=\"2\">ivr_var1= ivr_var2= ivr_var3= ivr_var4= ivr_var5= ivr_var6=</td></tr>");
    EXPECT_EQ(r[14], "<tr><td colspan=\"2\">cmc= priority=</td></tr>");
    EXPECT_EQ(r[15], "<tr><td width=\"50\"></td><td>leg=" + A + " reference=" + C + " call_id=17</td></tr>");
    EXPECT_EQ(r[16], "<tr><td></td><td>extension= trunk=</td></tr>");
    EXPECT_EQ(r[18], "<tr><td></td><td>inbound=true from=&#60;sip:41@pbx.example&#62; "
                     "to=&#60;sip:42@pbx.example&#62;</td></tr>");
    EXPECT_EQ(r[20], "<tr><td></td><td>start=5.7 connect=</td></tr>");
    EXPECT_EQ(r[24], "<tr><td></td><td>charge_user= charge_remote_party= charge_price= charge_duration= "
                     "charge_cost=</td></tr>");
    EXPECT_EQ(r[31], "<tr><td></td><td>tapi=</td></tr>");
    EXPECT_EQ(r[32], "<tr><td width=\"50\"></td><td>leg=" + Bn + " reference=" + C + " call_id=18</td></tr>");
    EXPECT_EQ(r[32 + 10], "<tr><td></td><td>secure=true codec=</td></tr>");
    std::string all = S(cobj_status_html());
    // Searched in the whole text, so these values cannot turn up in a row that has no check of its
    // own. call_id=99 belongs to the stray leg.
    for (const char* hidden : {"hidden-i7", "hidden-tp", "hidden-cid", "hidden-number", "call_id=99"})
        EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
}

// l1 moves to c2 before c1 is deleted and is listed there, while l0 stays with c1 and drops out.
// That leaves 15 + 2 * 17 = 49 rows for c2, so c3 starts at index 49.
TEST_F(StatusListing, CallWithoutLegsAndRowOrder) {
    int c1 = add_cobj(), c2 = add_cobj();
    int l2 = leg_create(true, str("2"), str("x@h"), str(), str(), c2, false);
    int l1 = leg_create(true, str("1"), str("y@h"), str(), str(), c1, false);
    // A leg moved to c2 from elsewhere joins its index last; rows stay in
    // row order.
    int l0 = leg_create(true, str("0"), str("z@h"), str(), str(), c1, false);
    legs.set(l1, str("ref"), dec(c2), false, false);
    cobjs.delete_row(c1);
    int c3 = add_cobj();
    std::vector<std::string> r = rows_of(S(cobj_status_html()));
    ASSERT_EQ(r.size(), 15u + 2 * 17u + 15u);
    // The blank after the number keeps a call 2 from matching cobj=25.
    EXPECT_NE(r[0].find("cobj=" + std::to_string(c2) + " "), std::string::npos);
    EXPECT_NE(r[15].find("leg=" + std::to_string(std::min(l1, l2)) + " "), std::string::npos);
    EXPECT_NE(r[32].find("leg=" + std::to_string(std::max(l1, l2)) + " "), std::string::npos);
    EXPECT_NE(r[49].find("cobj=" + std::to_string(c3) + " "), std::string::npos);
    (void)l0;
}

TEST_F(StatusListing, MarkupInAnyColumnIsEscaped) {
    // Holds whole tags, an entity that is already escaped and a tag cut off at the end. This
    // catches an escaper that looks only for complete tags or leaves existing entities alone.
    const std::string evil = "<script>alert(1)</script>&amp;<b";
    int c = add_cobj();
    for (const char* col : cobj_columns) cobjs.set(c, str(col), str::from(evil), false, false);
    int l = legs.create_row(false);
    for (const char* col : leg_columns) legs.set(l, str(col), str::from(evil), false, false);
    // Must follow the loop, which put markup into ref as well. Without the number of a listed call
    // the leg would be left out and its 17 rows would go unchecked.
    legs.set(l, str("ref"), dec(c), false, false);
    std::string all = S(cobj_status_html());
    ASSERT_EQ(rows_of(all).size(), 32u);
    EXPECT_EQ(all.find("<script"), std::string::npos);
    EXPECT_EQ(all.find("</script"), std::string::npos);
    EXPECT_EQ(all.find("<b"), std::string::npos);
    // The & of an existing entity has to be escaped again, or the browser would show & where the
    // cell holds the five characters of the entity.
    EXPECT_EQ(all.find("&amp;"), std::string::npos);
    // Keeps the test from passing when the value is simply left out.
    EXPECT_NE(all.find("&#60;script&#62;"), std::string::npos);
}

TEST_F(StatusListing, RowsInsideATableAreValidHtml) {
    int c = add_cobj(domain);
    cobjs.set(c, str("from"), str("\"<A>\" <sip:41@pbx.example>"), false, false);
    cobjs.set(c, str("cmc"), str("<img src=x onerror=alert(1)>"), false, false);
    int l = leg_create(true, str("5"), str("q@h"), str("<sip:a@b>"), str("x & y"), c, false);
    // Unescaped, this value would end the cell, the row and the table early and leave stray end
    // tags for xmllint to report.
    legs.set(l, str("source"), str("udp:192.0.2.1:5060</td></tr></table><p>"), false, false);
    add_cobj();
    // The listing is table rows only, so it needs a page and a table around it before it can be
    // parsed as a document.
    std::string page = "<!DOCTYPE html>\n<html><head><title>calls</title></head><body><table>\r\n" +
                       S(cobj_status_html()) + "</table></body></html>\n";
    {
        // The inner block closes the stream, which flushes the file before xmllint opens it.
        std::ofstream f("listing.html", std::ios::binary);
        f << page;
    }
    // xmllint reports every parse error on standard error and exits 0 only
    // for a clean page.
    FILE* p = popen("xmllint --html --noout listing.html 2>&1; echo \"rc=$?\"", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    ASSERT_NE(out.find("rc="), std::string::npos) << out;
    // The shell reports 127 for a command it cannot find. Checking that first keeps a missing tool
    // from looking like bad HTML.
    ASSERT_EQ(out.find("rc=127"), std::string::npos) << "xmllint is missing (Debian package libxml2-utils): " << out;
    // Compares the whole output, so a message from xmllint fails the test even if the exit code is
    // 0.
    EXPECT_EQ(out, "rc=0\n");
}
