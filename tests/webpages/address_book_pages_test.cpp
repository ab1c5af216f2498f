// The stored address-book and calls pages expanded with their lists.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/table.h"
#include "page_commands_fixture.h"
#include "web/web_server_state.h"
#include "webpages/translation.h"

namespace {

using page_test::page_fixture;

// The page is read from the source tree in binary mode, so its line ends arrive as stored. A
// missing or empty file records a non-fatal failure with the page name and returns an empty
// string, so the caller carries on and its own searches fail as well.
std::string stored_page(const char* name) {
    std::ifstream in(std::string(TOLVARD_SOURCE_DIR) + "/webfiles/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

class address_book_pages : public page_fixture {
protected:
    // Returns the new row's number, which the test writes as text into other rows' columns to link
    // them: the domain number into "domain", the extension's into the user's "id".
    int add(table& tb, std::initializer_list<std::pair<const char*, std::string>> values) {
        int r = tb.create_row(false);
        for (auto& [column, value] : values) tb.set(r, str(column), page_test::s(value), false, false);
        return r;
    }
};

TEST_F(address_book_pages, books_and_calls_in_the_stored_pages) {
    register_stored_files();
    load_dictionary();
    int d = add(domains, {{"name", "a.example"}});
    add(domain_alias, {{"domain", std::to_string(d)}, {"name", "a.example"}});
    int rec = add(extensions, {});
    int u = add(users, {{"domain", std::to_string(d)}, {"type", "extensions"}, {"id", std::to_string(rec)}});
    // The "<" in the first name shows whether the page escapes stored text: it must come out as
    // &#60;. This entry has no "user" and so belongs to the whole domain, while the next one
    // carries the account number and is personal.
    int shared = add(adrbook, {{"domain", std::to_string(d)}, {"first", "Ann<"}, {"name", "Lee"}, {"number", "100"}});
    int own = add(adrbook, {{"domain", std::to_string(d)}, {"user", std::to_string(u)}, {"first", "Bo"}, {"name", "smith"}, {"number", "200"}});
    int call = add(cobjs, {{"domain", std::to_string(d)}, {"from", "\"A&B\" <sip:201@a.example>"}, {"to", "<sip:202@a.example>"}, {"state", "connected"}});
    // This call sits in domain 99, outside the session's domain: the domain page must leave it out
    // and the administrator's page must list it.
    add(cobjs, {{"domain", "99"}, {"from", "<sip:9@b.example>"}, {"to", "<sip:8@b.example>"}, {"state", "ringing"}});

    with_session(1);
    set("domain", std::to_string(d));
    set("lang", "en");
    std::string page = expand(stored_page("dom_adrbook.htm"), "dom_adrbook.htm");
    EXPECT_EQ(request.status, 200);
    EXPECT_NE(page.find("name=address_" + std::to_string(shared)), std::string::npos) << page;
    EXPECT_NE(page.find("Ann&#60;"), std::string::npos);
    EXPECT_EQ(page.find("Bo</td>"), std::string::npos);
    std::string calls = expand(stored_page("dom_calls.htm"), "dom_calls.htm");
    EXPECT_NE(calls.find("dom_calls.htm?delete_call=" + std::to_string(call) + "\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("A&#38;B"), std::string::npos);
    EXPECT_EQ(calls.find("ringing"), std::string::npos);

    with_session(0);
    std::string all = expand(stored_page("reg_calls.htm"), "reg_calls.htm");
    EXPECT_NE(all.find("ringing"), std::string::npos);

    with_session(2);
    set("domain", std::to_string(d));
    set("id", std::to_string(u));
    std::string usr = expand(stored_page("usr_adrbook.htm"), "usr_adrbook.htm");
    EXPECT_NE(usr.find("usr_adrbook_edit.htm?adrbook=" + std::to_string(own)), std::string::npos) << usr;
    EXPECT_NE(usr.find("Ann&#60;"), std::string::npos);   // the domain book below, with call icons
    // The name is stored as "smith", yet the card is filed under a capital S and printed as
    // "Smith", so the page capitalises both the group letter and the name.
    std::string cards = expand(stored_page("pac_adrbook_iphone.htm"), "pac_adrbook_iphone.htm");
    EXPECT_NE(cards.find("<div class=\"letter_grouping\">S</div>"), std::string::npos) << cards;
    EXPECT_NE(cards.find("Bo <b>Smith</b>"), std::string::npos);
    // A page command that is not recognised is only logged, so the log is checked besides the page
    // text.
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
    EXPECT_EQ(log.count("not found"), 0);
}

}  // namespace
