// The form token command and the shipped forms that must carry it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <regex>
#include <sstream>

#include "page_commands_fixture.h"

using namespace page_test;

namespace {

// Checks that expanding the form_token command writes the session's token as a hidden input, and
// that the shipped pages put that input in their posted forms. The first test pins the token's
// format and its tie to one session. The second expands the .htm pages that hold a form and looks
// for the exact field between the opening and closing tag of each POST form. Both compare with
// whatever session is current, so the expected text has to be read from the same session that
// expanded the page.
class form_token : public page_fixture {};

TEST_F(form_token, the_command_writes_the_sessions_token_as_a_hidden_field) {
    std::string token = t(session().form_token());
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(expand("<form>{ssi form_token}</form>"),
              "<form><input type=\"hidden\" name=\"form_token\" value=\"" + token + "\"></form>");
    // Another session shows another token; the same session the same one.
    std::string again = expand("{ssi form_token}");
    with_session(0);
    EXPECT_NE(expand("{ssi form_token}"), again);
    session().renew_form_token();
    EXPECT_NE(t(session().form_token()), token);
}

TEST_F(form_token, every_posted_form_of_the_shipped_pages_carries_it) {
    std::filesystem::path dir = std::filesystem::path(TOLVARD_SOURCE_DIR) / "webfiles";
    // A plain scan: std::regex recurses once per character of a form and
    // overflows the stack on a long one.
    auto lower = [](std::string v) {
        // The cast matters because tolower is undefined for negative values, which bytes from 0x80
        // give where char is signed.
        for (char& c : v) c = (char)std::tolower((unsigned char)c);
        return v;
    };
    std::regex post_re("method\\s*=\\s*\"?post", std::regex::icase);
    int forms = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".htm") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("<form") == std::string::npos && text.str().find("<FORM") == std::string::npos) continue;
        with_session(0);
        std::string page = expand(text.str(), entry.path().filename().string().c_str());
        std::string field = "<input type=\"hidden\" name=\"form_token\" value=\"" + t(session().form_token()) + "\">";
        // Folding changes bytes in place and keeps the length, so offsets found in folded also fit
        // page, where the field is compared with its case intact.
        std::string folded = lower(page);
        for (size_t at = folded.find("<form"); at != std::string::npos; at = folded.find("<form", at + 5)) {
            size_t open_end = folded.find('>', at);
            size_t close = folded.find("</form>", at);
            ASSERT_NE(open_end, std::string::npos) << entry.path();
            ASSERT_NE(close, std::string::npos) << entry.path();
            // Only the opening tag goes to the regex, which keeps its input short. Forms without
            // method=post are passed over.
            if (!std::regex_search(page.substr(at, open_end - at), post_re)) continue;
            forms++;
            EXPECT_NE(page.substr(open_end, close - open_end).find(field), std::string::npos)
                << entry.path() << ": " << page.substr(at, close + 7 - at);
        }
    }
    // Without a minimum the test would pass when no posted form was found at all.
    EXPECT_GE(forms, 3);
}

}  // namespace
