// Shared set-up of the call-control interface tests: the configuration
// tables emptied in a scratch directory, a SOAP envelope around request
// elements, and the queue of commands for the SIP server half.
#pragma once

#include <string>

#include "../config/config_fixture.h"
#include "link/link_frame.h"

namespace cti_test {

inline std::string s(const str& v) { return v.to_string(); }

// The envelope writer's start and end around an answer element.
inline std::string answer_of(const std::string& element) {
    return "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:sns=\"http://tolvard.org/pbx\"><env:Body>" +
           element + "</env:Body></env:Envelope>\r\n";
}

// Link commands queued for the SIP server half, oldest first.
inline std::vector<std::string> link_commands() {
    mutex_holder h(srv_queue_mutex);
    std::vector<std::string> out;
    for (const str& c : srv_queue) out.push_back(c.to_string());
    return out;
}

inline void clear_link_commands() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

}  // namespace cti_test

class cti_tables : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        cti_test::clear_link_commands();
    }
    // A registration row (no date: it never expires).
    int add_registration(int domain, int account, const char* event, const char* contact = "",
                         const char* user_agent = "", int watched = 0, const char* callid = "") {
        int r = registrations.create_row(false);
        registrations.set(r, str("domain"), dec(domain), false, false);
        registrations.set(r, str("fuser"), dec(account), false, false);
        registrations.set(r, str("tuser"), dec(watched ? watched : account), false, false);
        registrations.set(r, str("event"), str(event), false, false);
        registrations.set(r, str("contact"), str(contact), false, false);
        registrations.set(r, str("user_agent"), str(user_agent), false, false);
        registrations.set(r, str("callid"), str(callid), false, false);
        return r;
    }
};
