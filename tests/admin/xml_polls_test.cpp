// The long polls of the web pages: the calls list (held while the client's
// version is current, else answered after the delay alone; whose calls each
// session sees) and the instant-message answer (empty after the time limit,
// the later of two messages, escaping).
#include "admin/xml_polls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "admin/ajax_answers.h"
#include "admin/call_state_change.h"
#include "admin/state_changes.h"
#include "core/main_mutex.h"

namespace {

std::vector<int> slept;
// Runs inside the delay after the wait, while the request is still listed.
std::function<void()> during_delay;
// The delay is noted before the hook runs, and the hook runs inside the answering call itself, so
// whatever it posts is in place before the answer is built.
void recording_sleep(int ms) {
    slept.push_back(ms);
    if (during_delay) during_delay();
}

std::string S(const str& s) { return s.to_string(); }
const std::string head = "<?xml version=\"1.0\"?>\r\n<ResultSet>";

class xml_polls : public config_test {
protected:
    // The real sleep function and wait time are saved before they are replaced. Only the delay is
    // faked: a held poll really waits the 300 ms set here. The two calls, 201 in one domain and
    // 301 in the other, are the markers the list tests look for.
    void SetUp() override {
        config_test::SetUp();
        saved_sleep = state_change_sleep_ms;
        state_change_sleep_ms = recording_sleep;
        saved_wait = ajax_poll_wait_ms;
        ajax_poll_wait_ms = 300;
        slept.clear();
        during_delay = nullptr;
        home = add_domain("home.example");
        away = add_domain("away.example");
        call(home, "<sip:201@home.example>");
        call(away, "<sip:301@away.example>");
    }
    void TearDown() override {
        // The hook may hold references to locals of a test body that has ended, so it must not
        // outlive the test.
        during_delay = nullptr;
        state_change_sleep_ms = saved_sleep;
        ajax_poll_wait_ms = saved_wait;
    }
    // Makes a connected call object without legs and returns its row. The list tests recognise the
    // call by the number in the from column.
    int call(int domain, const char* from) {
        int r = cobjs.create_row(false);
        cobjs.set(r, str("domain"), dec(domain), false, false);
        cobjs.set(r, str("from"), str(from), false, false);
        cobjs.set(r, str("to"), str("<sip:9@x>"), false, false);
        cobjs.set(r, str("state"), str("connected"), false, false);
        return r;
    }
    static bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
    void (*saved_sleep)(int) = nullptr;
    int saved_wait = 0;
    int home = 0, away = 0;
};

// Every domain is listed only for rights 0, and there only while the flag is not "true": "false"
// and the empty flag both show 301, while rights 1 to 3 see their own domain whatever the flag
// says.
TEST_F(xml_polls, calls_of_every_domain_only_for_an_administrator_without_true) {
    const struct {
        const char* flag;
        int rights;
        bool every_domain;
    } cases[] = {
        {"", 0, true},     {"false", 0, true},  {"true", 0, false}, {"", 1, false},  {"yes", 1, false},
        {"true", 1, false}, {"", 2, false},    {"TRUE", 2, false}, {"", 3, false},
    };
    str version = current_call_state_version();
    for (const auto& c : cases) {
        slept.clear();
        // The token "stale" is not the current version, so no case spends the 300 ms wait.
        std::string a = S(call_list_answer(str(c.flag), dec(home), str("stale"), c.rights));
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(a.rfind(head + "<Token>" + S(version) + "</Token><Calls><Call>", 0), 0u) << a;
        // The closing text is 8 + 12 + 2 = 22 characters long, counting CR and LF.
        EXPECT_EQ(a.substr(a.size() - 22), "</Calls></ResultSet>\r\n");
        EXPECT_TRUE(has(a, "(201)") || has(a, ">201<")) << a;
        EXPECT_EQ(has(a, "301"), c.every_domain) << c.flag << " rights " << c.rights << "\n" << a;
        EXPECT_EQ(S(call_list_answer_now(str(c.flag), dec(home), c.rights)), a);
    }
}

TEST_F(xml_polls, a_stale_token_is_answered_after_the_delay_the_current_one_is_held) {
    str version = current_call_state_version();
    const struct {
        // The current version with a digit appended counts as stale, so the whole token has to
        // match, not just its beginning.
        std::string token;
        bool held;
    } cases[] = {{"", false}, {"stale", false}, {S(version) + "0", false}, {S(version), true}};
    for (const auto& c : cases) {
        slept.clear();
        auto start = std::chrono::steady_clock::now();
        std::string a = S(call_list_answer(str(), dec(home), str(c.token.c_str()), 0));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Since the delay is faked, an answer that is not held must return in under 300 ms of
        // steady-clock time.
        EXPECT_EQ(ms >= ajax_poll_wait_ms, c.held) << "token '" << c.token << "' " << ms << " ms";
        ASSERT_EQ(slept.size(), 1u);
        EXPECT_GE(slept[0], 1000);
        EXPECT_LE(slept[0], 1499);
        EXPECT_TRUE(has(a, ("<Token>" + S(version) + "</Token>").c_str())) << a;
    }
}

TEST_F(xml_polls, the_list_is_built_after_the_wait_with_the_new_version) {
    str version = current_call_state_version();
    // The change comes after the wait has run out but before the list is built, so the answer must
    // carry the new version and the new call, not the state at the start of the request.
    during_delay = [&] {
        call(home, "\"New & <caller>\" <sip:202@home.example>");
        post_call_state_change();
    };
    std::string a = S(call_list_answer(str("true"), dec(home), version, 1));
    str now = current_call_state_version();
    EXPECT_FALSE(now == version);
    EXPECT_TRUE(has(a, ("<Token>" + S(now) + "</Token>").c_str())) << a;
    EXPECT_TRUE(has(a, "New &#38; &#60;caller&#62; (202)")) << a;
}

TEST_F(xml_polls, messages_empty_after_the_time_the_later_of_two_and_escaped) {
    int account = add_account(home, "41");
    // Nothing came within the time.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(S(im_answer(dec(home), account)), head + "<IM></IM></ResultSet>\r\n");
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              ajax_poll_wait_ms);
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_GE(slept[0], 1000);
    EXPECT_LE(slept[0], 1499);
    // Two within one delay: the second; one to another account is not seen.
    ajax_poll_wait_ms = 1;
    // These arrive once the 1 ms wait is over, so they test that the request still accepts
    // messages during the delay and that a later message replaces an earlier one.
    during_delay = [&] {
        post_instant_message(account, str("first"));
        post_instant_message(account, str("second <&> 'quoted' \"x\"\x01\x1f\r\nend"));
        post_instant_message(account + 1, str("not yours"));
    };
    // Messages use named entities where the call list uses numeric ones. The control characters 1
    // and 1f are dropped, while CR and LF stay.
    EXPECT_EQ(S(im_answer(dec(home), account)),
              head + "<IM>second &lt;&amp;&gt; &apos;quoted&apos; &quot;x&quot;\r\nend</IM></ResultSet>\r\n");
    EXPECT_EQ(S(im_result_set(str())), head + "<IM></IM></ResultSet>\r\n");
}

}  // namespace
