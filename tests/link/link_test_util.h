// Helpers of the link tests: text conversions, the queued envelopes, and
// the log lines (with their attached texts) written while a capture lives.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/xml.h"
#include "core/soap_envelope.h"
#include "link/link_frame.h"

namespace link_test {

inline std::string S(const str& s) { return s.to_string(); }
inline str B(const std::string& s) { return str(s.data(), (int)s.size()); }

inline std::vector<std::string> take_srv_queue() {
    mutex_holder h(srv_queue_mutex);
    std::vector<std::string> out;
    // In the drain's order: the commands, then the register policies.
    for (const str& e : srv_queue) out.push_back(e.to_string());
    for (const str& e : srv_policy_queue) out.push_back(e.to_string());
    srv_queue.clear();
    srv_policy_queue.clear();
    return out;
}

// Taken the way the call-control worker takes them, so that no event is
// left in its hand.
inline std::vector<std::string> take_ctrl_queue() {
    std::vector<std::string> out;
    str e;
    while (take_ctrl_soap(e)) out.push_back(e.to_string());
    return out;
}

inline void clear_queues() {
    take_srv_queue();
    take_ctrl_queue();
}

// The text of the first element of that local name in a message text (the
// raw, still escaped content); empty when absent.
inline std::string element(const std::string& text, const std::string& name) {
    for (const std::string& open : {"<" + name + ">", "<env:" + name + ">", "<sns:" + name + ">"}) {
        size_t a = text.find(open);
        if (a == std::string::npos) continue;
        a += open.size();
        size_t b = text.find("</", a);
        return b == std::string::npos ? std::string() : text.substr(a, b - a);
    }
    return std::string();
}

// The names (without prefix) of the messages in an envelope's bodies.
inline std::vector<std::string> message_names(const std::string& envelope) {
    std::vector<std::string> out;
    str rest = xml_node::parse(B(envelope), true).raw_content();
    while (!rest.empty()) {
        xml_node body = xml_node::parse(xml_take_element(rest), false);
        if (strip_name_prefix(body.name()) != "Body") continue;
        str messages = body.raw_content();
        while (!messages.empty()) {
            xml_node m = xml_node::parse(xml_take_element(messages), false);
            if (!m.name().empty()) out.push_back(S(strip_name_prefix(m.name())));
        }
    }
    return out;
}

// The decoded values (by name without prefix, the last one winning) of the
// first message of that name in any of the envelopes; "__present" is "1"
// when such a message was found.
inline std::map<std::string, std::string> message_values(const std::vector<std::string>& envelopes,
                                                         const std::string& name) {
    std::map<std::string, std::string> out;
    for (const std::string& envelope : envelopes) {
        str rest = xml_node::parse(B(envelope), true).raw_content();
        while (!rest.empty()) {
            xml_node body = xml_node::parse(xml_take_element(rest), false);
            if (strip_name_prefix(body.name()) != "Body") continue;
            str messages = body.raw_content();
            while (!messages.empty()) {
                xml_node m = xml_node::parse(xml_take_element(messages), false);
                if (S(strip_name_prefix(m.name())) != name) continue;
                out["__present"] = "1";
                str values = m.raw_content();
                while (!values.empty()) {
                    xml_node v = xml_node::parse(xml_take_element(values), false);
                    if (!v.name().empty()) out[S(strip_name_prefix(v.name()))] = S(v.value());
                }
                return out;
            }
        }
    }
    return out;
}

inline int count_messages(const std::vector<std::string>& envelopes, const std::string& name) {
    int n = 0;
    for (const std::string& e : envelopes)
        for (const std::string& m : message_names(e))
            if (m == name) n++;
    return n;
}

class log_capture {
public:
    log_capture() {
        was_up_ = log_up;
        log_up = true;
        old_level_ = get_log_level();
        set_log_level(9);
        set_log_length(100000);
        for (int f = 0; f <= 14; f++) set_log_facility(f, true);
        static int serial = 0;
        marker_ = "link log mark " + std::to_string(++serial);
        write_log(LOG_GENERAL, 0, str::from(marker_), str::null);
    }
    ~log_capture() {
        set_log_level(old_level_);
        set_log_length(100);
        log_up = was_up_;
    }
    // Text and attached context of each record since the mark.
    std::vector<std::pair<std::string, std::string>> records() const {
        mutex_holder h(log_mutex);
        std::vector<std::pair<std::string, std::string>> out;
        bool after = false;
        for (const log_record& r : log_entries) {
            std::string t = r.text.to_string();
            if (t == marker_) {
                after = true;
                out.clear();
            } else if (after) {
                out.push_back({t, r.context.to_string()});
            }
        }
        return out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (auto& r : records()) out.push_back(r.first);
        return out;
    }
    int count(const std::string& text) const {
        int n = 0;
        for (auto& r : records())
            if (r.first == text) n++;
        return n;
    }
    bool contains(const std::string& part) const {
        for (auto& r : records())
            if (r.first.find(part) != std::string::npos) return true;
        return false;
    }
    // In a text or in an attached context.
    bool anywhere(const std::string& part) const {
        for (auto& r : records())
            if (r.first.find(part) != std::string::npos || r.second.find(part) != std::string::npos) return true;
        return false;
    }
    std::string context_of(const std::string& text) const {
        for (auto& r : records())
            if (r.first == text) return r.second;
        return std::string();
    }

private:
    bool was_up_;
    int old_level_;
    std::string marker_;
};

}  // namespace link_test
