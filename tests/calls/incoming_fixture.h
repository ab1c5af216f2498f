// Shared set-up of the call-object tests: the configuration tables in a
// scratch directory, the link queues emptied, a small account model, and
// the commands the call objects queued for the server half.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "../link/link_test_util.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"

namespace incoming_fixture {

using link_test::B;
using link_test::S;

// The decoded values of every message of that name, in queue order.
inline std::vector<std::map<std::string, std::string>> commands(const std::vector<std::string>& envelopes,
                                                                const std::string& name) {
    std::vector<std::map<std::string, std::string>> out;
    for (const std::string& e : envelopes) {
        str rest = xml_node::parse(B(e), true).raw_content();
        while (!rest.empty()) {
            xml_node body = xml_node::parse(xml_take_element(rest), false);
            if (strip_name_prefix(body.name()) != "Body") continue;
            str messages = body.raw_content();
            while (!messages.empty()) {
                xml_node m = xml_node::parse(xml_take_element(messages), false);
                if (S(strip_name_prefix(m.name())) != name) continue;
                std::map<std::string, std::string> values;
                str inner = m.raw_content();
                while (!inner.empty()) {
                    xml_node v = xml_node::parse(xml_take_element(inner), false);
                    if (!v.name().empty()) values[S(strip_name_prefix(v.name()))] = S(v.value());
                }
                out.push_back(values);
            }
        }
    }
    return out;
}

// The names of the elements of the first message of that name, in order.
inline std::vector<std::string> element_names(const std::vector<std::string>& envelopes, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& e : envelopes) {
        str rest = xml_node::parse(B(e), true).raw_content();
        while (!rest.empty()) {
            xml_node body = xml_node::parse(xml_take_element(rest), false);
            if (strip_name_prefix(body.name()) != "Body") continue;
            str messages = body.raw_content();
            while (!messages.empty()) {
                xml_node m = xml_node::parse(xml_take_element(messages), false);
                if (S(strip_name_prefix(m.name())) != name) continue;
                str inner = m.raw_content();
                while (!inner.empty()) {
                    xml_node v = xml_node::parse(xml_take_element(inner), false);
                    if (!v.name().empty()) out.push_back(S(strip_name_prefix(v.name())));
                }
                return out;
            }
        }
    }
    return out;
}

// Lines logged while only one facility is on at one level, so that a line
// found says its facility, and its level is at most that level.
class facility_log {
public:
    facility_log(int facility, int level) {
        was_up_ = log_up;
        old_level_ = get_log_level();
        log_up = true;
        set_log_length(100000);
        set_log_level(9);
        for (int f = 0; f <= 14; f++) {
            old_on_[f] = log_enabled(f, 0);
            set_log_facility(f, f == facility);
        }
        set_log_level(level);
        static int serial = 0;
        marker_ = "calls log mark " + std::to_string(++serial);
        write_log(LOG_GENERAL, 0, str::from(marker_), str::null);
    }
    ~facility_log() {
        for (int f = 0; f <= 14; f++) set_log_facility(f, old_on_[f]);
        set_log_level(old_level_);
        log_up = was_up_;
    }
    int count(const std::string& text) const { return test_support::count_logged(text, marker_); }
    std::vector<std::string> lines() const { return test_support::logged_lines(marker_); }

private:
    bool was_up_;
    int old_level_;
    bool old_on_[15];
    std::string marker_;
};

class incoming_test_base : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        link_test::clear_queues();
    }
    void TearDown() override { link_test::clear_queues(); }
    std::vector<std::string> sent() { return link_test::take_srv_queue(); }
};

inline void set_ext(int account, const char* column, const char* value) {
    extensions.set(record_of(account), str(column), str(value), false, false);
}

inline int add_trunk(int domain, const char* name, std::map<std::string, std::string> columns = {}) {
    int t = trunks.create_row(false);
    trunks.set(t, str("name"), str(name), false, false);
    trunks.set(t, str("domain"), dec(domain), false, false);
    for (auto& [k, v] : columns) trunks.set(t, B(k), B(v), false, false);
    return t;
}

}  // namespace incoming_fixture
