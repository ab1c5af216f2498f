// Shared set-up of the trunk-call tests: a scratch working directory, the
// named tables emptied, default settings, a fake monotonic clock for the
// CO-line seizures, and small builders of domains, accounts and trunks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/text.h"
#include "core/time.h"
#include "messaging/system_email.h"
#include "trunkcalls/colines.h"
#include "../common/test_support.h"
#include "../common/table_support.h"

namespace trunkcalls_test {

inline int64_t fake_now_ns = 0;
inline int64_t fake_clock() { return fake_now_ns; }

inline str dec(int n) { return str::format("%d", n); }
inline std::string S(const str& s) { return s.to_string(); }

// The stamp a telephone's seizure writes: the monotonic nanoseconds as 16
// hex digits.
inline str stamp(int64_t ns) { return timestamp((uint64_t)ns).to_hex(); }
inline int64_t seconds(double s) { return (int64_t)(s * 1e9); }

inline int add_domain(const char* name) {
    int d = domains.create_row(false);
    domains.set(d, str("name"), str(name), false, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("domain"), dec(d), false, false);
    domain_alias.set(a, str("name"), str(name), false, false);
    return d;
}

// An account of a type with its type record and primary alias.
inline int add_account(int domain, const char* name, const char* type = "extensions") {
    table& records = table_by_name(str(type));
    int record = records.create_row(false);
    int u = users.create_row(false);
    users.set(u, str("type"), str(type), false, false);
    users.set(u, str("id"), dec(record), false, false);
    users.set(u, str("domain"), dec(domain), false, false);
    int a = user_alias.create_row(false);
    user_alias.set(a, str("user"), dec(u), false, false);
    user_alias.set(a, str("domain"), dec(domain), false, false);
    user_alias.set(a, str("name"), str(name), false, false);
    users.set(u, str("alias"), dec(a), false, false);
    return u;
}

inline int add_trunk(int domain, const char* name, const char* registrar = "", const char* type = "gateway") {
    int t = trunks.create_row(false);
    trunks.set(t, str("domain"), dec(domain), false, false);
    trunks.set(t, str("name"), str(name), false, false);
    trunks.set(t, str("reg_registrar"), str(registrar), false, false);
    trunks.set(t, str("type"), str(type), false, false);
    return t;
}

// The level of the last filed record with this text; -1 when none.
inline int level_of(const std::string& text) {
    mutex_holder h(log_mutex);
    int level = -1;
    for (const log_record& r : log_entries)
        if (r.text.to_string() == text) level = r.level;
    return level;
}

class fixture : public ::testing::Test {
protected:
    void SetUp() override {
        settings_file_name = "pbx.xml";
        test_support::reset_tables();
        load_settings();
        fake_now_ns = seconds(100000);
        set_coline_clock(fake_clock);
        take_system_email_outbox();
        for (int f = 0; f <= 14; f++) set_log_facility(f, false);
    }
    void TearDown() override {
        set_coline_clock(nullptr);
        for (int f = 0; f <= 14; f++) set_log_facility(f, false);
    }
    test_support::scratch_dir dir{"/tmp/tolvard-trunkcalls-XXXXXX"};
};

}  // namespace trunkcalls_test
