// Shared set-up of the configuration tests: a scratch working directory and
// the named tables with their columns, emptied before each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/schema.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/mutex.h"
#include "../common/test_support.h"
#include "../common/table_support.h"

// The helpers live in a namespace of their own: frame/frame_fixture.h has
// helpers of the same names and signatures with other bodies, and a test
// program that links both would otherwise run one of them silently in place of
// the other. Inline, so that the tests call them unqualified.
inline namespace config_fixture_helpers {

class scratch_dir : public test_support::scratch_dir {
public:
    scratch_dir() : test_support::scratch_dir("/tmp/tolvard-config-XXXXXX") {}
};

using test_support::reset_tables;

class config_test : public ::testing::Test {
protected:
    void SetUp() override {
        settings_file_name = "pbx.xml";
        reset_tables();
        load_settings();
    }
    scratch_dir dir;
};

// --- building a small account model ---------------------------------------------

inline str dec(int n) { return str::format("%d", n); }

// A domain with its primary name (and further aliases) in domain_alias.
inline int add_domain(const char* name, const char* country = "", const char* area = "") {
    int d = domains.create_row(false);
    domains.set(d, str("name"), str(name), false, false);
    domains.set(d, str("country_code"), str(country), false, false);
    domains.set(d, str("area_code"), str(area), false, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("domain"), dec(d), false, false);
    domain_alias.set(a, str("name"), str(name), false, false);
    return d;
}

inline void add_domain_alias(int domain, const char* name) {
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("domain"), dec(domain), false, false);
    domain_alias.set(a, str("name"), str(name), false, false);
}

// A further name of an account; returns the user_alias row.
inline int add_alias(int account, int domain, const char* name, const char* display = nullptr) {
    int a = user_alias.create_row(false);
    user_alias.set(a, str("user"), dec(account), false, false);
    user_alias.set(a, str("domain"), dec(domain), false, false);
    user_alias.set(a, str("name"), str(name), false, false);
    user_alias.set(a, str("display"), str(display ? display : name), false, false);
    return a;
}

// An account of a type with its type record and primary alias.
inline int add_account(int domain, const char* name, const char* type = "extensions") {
    table& records = table_by_name(str(type));
    int record = records.create_row(false);
    int u = users.create_row(false);
    users.set(u, str("type"), str(type), false, false);
    users.set(u, str("id"), dec(record), false, false);
    users.set(u, str("domain"), dec(domain), false, false);
    users.set(u, str("alias"), dec(add_alias(u, domain, name)), false, false);
    return u;
}

inline int record_of(int account) { return users.get(account, str("id")).to_int(); }

inline void set_extension(int account, const char* column, const char* value) {
    extensions.set(record_of(account), str(column), str(value), false, false);
}

// Turns the log on for a test and lets it look at the filed lines.
class captured_log {
public:
    // Switches the facility on for the time of the test (general is always on).
    explicit captured_log(int facility = LOG_GENERAL) : up_(log_up), level_(get_log_level()), facility_(facility) {
        log_up = true;
        set_log_facility(facility, true);
        set_log_level(9);
        set_log_length(1000);
        clear_log();
    }
    ~captured_log() {
        if (facility_ != LOG_GENERAL) set_log_facility(facility_, false);
        log_up = up_;
        set_log_level(level_);
    }
    int count(const std::string& text) { return test_support::count_logged(text); }

private:
    bool up_;
    int level_;
    int facility_;
};

// The whole content of a file as the tests compare it (empty when missing).
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace config_fixture_helpers
