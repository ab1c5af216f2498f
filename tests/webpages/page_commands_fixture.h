// A request with a web session of chosen rights for the page-template
// tests, the tables emptied, the log marked; the override directory "html/"
// of a scratch working directory holds the files a test writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/settings.h"
#include "config/process_options.h"
#include "config/web_pages.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "webpages/page_commands.h"
#include "webpages/page_template.h"

namespace page_test {

inline str s(const std::string& t) { return str(t.data(), (int)t.size()); }
inline std::string t(const str& v) { return v.to_string(); }

class page_fixture : public ::testing::Test {
protected:
    page_fixture() : log(true), request(1, false) {}
    void SetUp() override {
        test_support::reset_tables();
        saved_dir = http_override_directory;
        http_override_directory = str("html/");
        std::filesystem::create_directory("html");
        with_session(0);
    }
    void TearDown() override {
        http_override_directory = saved_dir;
        remove_http_session(str(session_id));
    }
    // A fresh session of those rights for the request.
    void with_session(int rights) {
        remove_http_session(str(session_id));
        http_session record(rights);
        create_http_session(record, str(session_id));
        request.session_id = str(session_id);
    }
    void without_session() {
        remove_http_session(str(session_id));
        request.session_id = str();
    }
    http_session& session() { return *request.current_session(); }
    void set(const char* name, const std::string& value) { session().set_variable(str(name), s(value)); }
    // The page as a served page is expanded: body emptied, depth 0, status 200.
    std::string expand(const std::string& text, const char* page = "test.htm") {
        request.body = str();
        request.skip_depth = 0;
        request.status = 200;
        expand_page_template(request, s(text), str(page));
        return t(request.body);
    }
    // One command on its own, without the engine; body emptied first.
    int run(const std::string& command, std::string* out = nullptr) {
        request.body = str();
        int result = evaluate_page_command(request, s(command), str("test.htm"));
        if (out) *out = t(request.body);
        return result;
    }
    void write_file(const std::string& name, const std::string& text) {
        std::ofstream(std::string("html/") + name, std::ios::binary) << text;
    }

    static constexpr const char* session_id = "pagetestsessionpagetest";
    test_support::scratch_dir dir;
    test_support::marked_log log;
    http_request request;
    str saved_dir;
};

}  // namespace page_test

namespace page_test {
// The level of the last log record with exactly that text; -1 when none.
inline int logged_level(const std::string& text) {
    mutex_holder h(log_mutex);
    int level = -1;
    for (const log_record& r : log_entries)
        if (r.text.to_string() == text) level = r.level;
    return level;
}
}  // namespace page_test

namespace page_test {
// For the list commands: rows added by hand and a command's whole output.
class list_fixture : public page_fixture {
protected:
    int add(table& tb, std::initializer_list<std::pair<const char*, std::string>> values) {
        int r = tb.create_row(false);
        for (auto& [column, value] : values) tb.set(r, str(column), s(value), false, false);
        return r;
    }
    std::string out(const std::string& command) {
        std::string text;
        EXPECT_EQ(run(command, &text), 0) << command;
        return text;
    }
};
}  // namespace page_test
