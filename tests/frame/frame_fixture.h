// Shared set-up of the process-frame tests: a scratch working directory, the
// named tables with their columns (emptied), the settings at their defaults,
// and a log that the test can read back.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/db_load.h"
#include "config/schema.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/mutex.h"
#include "../common/test_support.h"
#include "../common/table_support.h"

// The helpers live in a namespace of their own: config/config_fixture.h has
// helpers of the same names and signatures with other bodies, and a test
// program that links both would otherwise run one of them silently in place of
// the other. Inline, so that the tests call them unqualified.
inline namespace frame_fixture_helpers {

inline std::string S(const str& s) { return s.to_string(); }
inline str dec(int n) { return str(n, 0); }

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void put(const std::string& path, const std::string& data) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Runs a shell command line: its exit status (-1 when it could not start or
// did not exit) and everything it printed.
inline std::pair<int, std::string> run_shell(const std::string& command) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return {-1, "cannot start: " + command};
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class frame_scratch_dir : public test_support::scratch_dir {
public:
    frame_scratch_dir() : test_support::scratch_dir("/tmp/tolvard-frame-XXXXXX") {}
};

inline void reset_frame_tables() { test_support::reset_tables(); }

// Lines logged while the test runs.
class frame_test : public ::testing::Test {
protected:
    void SetUp() override {
        settings_file_name = "pbx.xml";
        default_config_name = "default.tar";
        load_settings();
        reset_frame_tables();
        // Reads the (empty) table directories of the scratch directory, so
        // every table saves its rows there.
        load_database();
        was_up_ = log_up;
        log_up = true;
        for (int f = 0; f <= 14; f++) set_log_facility(f, true);
        set_log_level(9);
        set_log_length(100000);
        clear_log();
        reset_log_state();
    }
    void TearDown() override {
        log_up = was_up_;
        set_log_level(5);
        set_log_length(100);
    }
    int logged(const std::string& text) const { return test_support::count_logged(text); }
    bool logged_prefix(const std::string& prefix) const {
        for (const std::string& l : test_support::logged_lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    frame_scratch_dir dir;

private:
    bool was_up_ = false;
};

// --- a small account model ----------------------------------------------------

inline int add_domain(const char* name) {
    int d = domains.create_row(false);
    domains.set(d, str("name"), str(name), true, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("domain"), dec(d), false, false);
    domain_alias.set(a, str("name"), str(name), true, false);
    return d;
}

inline int add_alias(int account, int domain, const char* name, const char* display = "") {
    int a = user_alias.create_row(false);
    user_alias.set(a, str("user"), dec(account), false, false);
    user_alias.set(a, str("domain"), dec(domain), false, false);
    user_alias.set(a, str("name"), str(name), false, false);
    user_alias.set(a, str("display"), str(display), true, false);
    return a;
}

// An account with its type record (when the type names a table) and its
// primary alias; returns the users row.
inline int add_account(int domain, const char* name, const char* type = "extensions") {
    int record = 0;
    if (is_table_name(str(type))) record = table_by_name(str(type)).create_row(true);
    int u = users.create_row(false);
    users.set(u, str("type"), str(type), false, false);
    users.set(u, str("id"), dec(record), false, false);
    users.set(u, str("domain"), dec(domain), false, false);
    users.set(u, str("alias"), dec(add_alias(u, domain, name, name)), true, false);
    return u;
}

inline int record_of(int account) { return users.get(account, str("id")).to_int(); }

inline void set_ext(int account, const char* column, const char* value) {
    extensions.set(record_of(account), str(column), str(value), true, false);
}
inline std::string get_ext(int account, const char* column) {
    return S(extensions.get(record_of(account), str(column)));
}

}  // namespace frame_fixture_helpers
