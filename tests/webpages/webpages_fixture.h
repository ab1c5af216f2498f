// A scratch working directory, empty tables, the log marked, and requests
// with or without a web session for the page-machinery tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/table.h"
#include "core/str.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace webpages_test {

inline str s(const std::string& t) { return str(t.data(), (int)t.size()); }
inline std::string S(const str& t) { return t.to_string(); }

inline void put(const std::string& path, const std::string& content) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class fixture : public ::testing::Test {
protected:
    void SetUp() override { test_support::reset_tables(); }
    void TearDown() override {
        remove_http_session(str(session_name));
        test_support::reset_tables();
    }
    // A request whose session has those rights (none: rights < 0).
    http_request& request(int rights) {
        remove_http_session(str(session_name));
        req.session_id = str();
        if (rights >= 0) {
            http_session proto(rights);
            create_http_session(proto, str(session_name));
            req.session_id = str(session_name);
        }
        return req;
    }
    http_session* session() { return req.current_session(); }

    static constexpr const char* session_name = "wpwpwpwpwpwpwpwpwpwp";
    test_support::scratch_dir dir{"/tmp/tolvard-webpages-XXXXXX"};
    http_request req{0, false};
};

}  // namespace webpages_test
