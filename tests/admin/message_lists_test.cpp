// The message lists of the administration and personal pages and the
// newest call records.
#include "admin/message_lists.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"

namespace {

std::string S(const str& t) { return t.to_string(); }

class message_lists : public config_test {
protected:
    int message(int account, const char* is_new, const char* urgent, const char* type) {
        int m = messages.create_row(false);
        messages.set(m, str("user"), dec(account), false, false);
        messages.set(m, str("start"), str("1797206400"), false, false);
        messages.set(m, str("from"), str("\"Ann <b>\" <sip:41@a.example>"), false, false);
        messages.set(m, str("duration"), str("65"), false, false);
        messages.set(m, str("new"), str(is_new), false, false);
        messages.set(m, str("urgent"), str(urgent), false, false);
        messages.set(m, str("type"), str(type), false, false);
        return m;
    }
    int record(int domain, const char* o, const char* l, const char* x = "", int trunk = 0) {
        int r = cdrt.create_row(false);
        cdrt.set(r, str("d"), dec(domain), false, false);
        cdrt.set(r, str("f"), str("<sip:201@a.example>"), false, false);
        cdrt.set(r, str("t"), str("<sip:5550100@carrier.example>"), false, false);
        cdrt.set(r, str("o"), str(o), false, false);
        cdrt.set(r, str("l"), str(l), false, false);
        cdrt.set(r, str("x"), str(x), false, false);
        cdrt.set(r, str("i"), dec(trunk), false, false);
        cdrt.set(r, str("s"), str("1797206400"), false, false);
        return r;
    }
};

TEST_F(message_lists, icons_links_and_alignment_of_both_kinds) {
    int d = add_domain("a.example");
    int a = add_account(d, "40");
    int urgent = message(a, "true", "urgent", "rec");
    int priv = message(a, "false", "private", "");
    int plain = message(a, "false", "normal", "");
    message(add_account(d, "41"), "true", "", "");
    std::string admin = S(html_mailbox(a, str("usr_mailbox.htm")));
    std::string personal = S(html_pac_mailbox(a, str("pac_mailbox.htm")));
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t p = 0, e;
        while ((e = text.find("\r\n", p)) != std::string::npos) out.push_back(text.substr(p, e - p)), p = e + 2;
        return out;
    };
    std::vector<std::string> rows = lines(admin), prows = lines(personal);
    ASSERT_EQ(rows.size(), 3u) << admin;
    ASSERT_EQ(prows.size(), 3u) << personal;
    std::string u = std::to_string(urgent);
    EXPECT_NE(rows[0].find("<a href=\"usr_mailbox.htm?msgdel=" + u +
                           "\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a> <a href=\"message.wav?msg=" +
                           u + "\"><img src=\"img/speaker.gif\"></a> <img src=\"img/new.gif\"> <img src=\"img/urgent.gif\"> "
                               "<img src=\"img/record.gif\"></td></tr>"),
              std::string::npos)
        << rows[0];
    EXPECT_EQ(rows[0].find("private"), std::string::npos);
    EXPECT_NE(rows[1].find("<img src=\"img/private.gif\"></td>"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[2].find("gif\"></td>"), std::string::npos) << rows[2];  // no state icon
    EXPECT_NE(rows[2].find(str::format("message.wav?msg=%d\"><img src=\"img/speaker.gif\"></a></td>", plain).to_string()),
              std::string::npos);
    // The caller escaped; duration cells.
    EXPECT_EQ(admin.find("<b>"), std::string::npos);
    EXPECT_NE(rows[0].find("</td><td>01:05</td>"), std::string::npos) << rows[0];
    EXPECT_NE(prows[0].find("</td><td align=right>01:05</td>"), std::string::npos) << prows[0];
    EXPECT_NE(prows[0].find("pac_mailbox.htm?msgdel=" + u +
                            "\" onclick=\"return confirm_delete();\"><img class=\"multi\" alt=\"delete\" src=\"img/pac_del_adr.png\"></a>"),
              std::string::npos);
    EXPECT_NE(prows[0].find(" <img class=\"multi\" alt=\"New\" src=\"img/pac_new_vm.png\"> <img class=\"multi\" alt=\"Urgent\" "
                            "src=\"img/urgent.gif\"> <img class=\"multi\" alt=\"Record\" src=\"img/record.gif\"></td>"),
              std::string::npos)
        << prows[0];
    EXPECT_NE(prows[1].find("alt=\"Private\""), std::string::npos);
    (void)priv;
    EXPECT_EQ(S(html_mailbox(add_account(d, "42"), str("x.htm"))), "");
}

TEST_F(message_lists, call_history_newest_rows_oldest_first_with_details) {
    int d = add_domain("a.example");
    int other = add_domain("b.example");
    int trunk = trunks.create_row(false);
    trunks.set(trunk, str("name"), str("Carrier <1>"), false, false);
    record(d, "out", "201");
    int r8 = record(d, "in", "202", "5");
    cdrt.set(r8, str("t"), str("<sip:202@a.example>"), false, false);
    record(other, "out", "");
    int r9 = record(d, "out", "201", "", trunk);
    std::string rows = S(html_call_history(true, d, 2));
    size_t p8 = rows.find("(202)"), p9 = rows.find("Carrier &#60;1&#62;");
    ASSERT_NE(p8, std::string::npos) << rows;
    ASSERT_NE(p9, std::string::npos) << rows;
    EXPECT_LT(p8, p9);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2);
    // The callee of the incoming record gets its detail and then "(5)".
    EXPECT_NE(rows.find("<td>202 (202)(5)</td>"), std::string::npos) << rows;
    // The outgoing one: the caller with the detail, the callee without.
    EXPECT_NE(rows.find("201 (201)</td>"), std::string::npos) << rows;
    // Not connected: an empty duration cell.
    EXPECT_NE(rows.find("</td><td></td><td>Carrier"), std::string::npos) << rows;
    std::string all = S(html_call_history(false, 0, 30));
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4);
    (void)r8;
    (void)r9;
}

}  // namespace
