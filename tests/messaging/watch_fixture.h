// Shared set-up of the watcher and event tests: a domain with extensions
// 40 to 43, subscriptions and registrations made directly in the table, and
// the SendNotify commands read back from the link queue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "../link/link_test_util.h"
#include "config/account_index.h"
#include "core/time.h"
#include "core/xml.h"
#include "messaging/account_events.h"

namespace watch_test {

inline std::string S(const str& s) { return s.to_string(); }

struct notify {
    std::string call_id, event, type, body;
};

class watch_fixture : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        messaging_requests.clear();
        admin_requests.clear();
        autocallback.clear();
        link_test::clear_queues();
        d = add_domain("localhost");
        a40 = add_account(d, "40");
        a41 = add_account(d, "41");
        a42 = add_account(d, "42");
        a43 = add_account(d, "43");
    }
    void TearDown() override { link_test::clear_queues(); }

    // A registration row of tuser; event "" is a device registration. A
    // negative lifetime makes an expired row.
    int add_reg(int tuser, const char* event, const char* callid, const char* contact = "sip:40@127.0.0.1:5070",
                int seconds = 120) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(tuser), false, false);
        registrations.set(r, str("fuser"), dec(a40), false, false);
        registrations.set(r, str("event"), str(event), false, false);
        registrations.set(r, str("callid"), str(callid), false, false);
        registrations.set(r, str("contact"), str(contact), false, false);
        rtimestamp t(rtimestamp::now().value + (int64_t)seconds * 1000000000);
        registrations.set(r, str("date"), timestamp((uint64_t)t.value).to_hex(), false, false);
        return r;
    }
    // The SendNotify commands queued since the last call, oldest first.
    static std::vector<notify> take_notifies() {
        std::vector<notify> out;
        for (const std::string& e : link_test::take_srv_queue()) {
            if (e.find("SendNotify>") == std::string::npos) continue;
            auto field = [&e](const char* name) {
                return S(xml_unescape(link_test::B(link_test::element(e, name))));
            };
            out.push_back(notify{field("CallID"), field("Event"), field("Type"), field("Body")});
        }
        return out;
    }
    static std::vector<std::string> notes(const char* prefix) {
        std::vector<std::string> out;
        for (const str& s : messaging_requests)
            if (S(s).rfind(prefix, 0) == 0) out.push_back(S(s));
        return out;
    }
    // A call object with one leg per given extension (0 for a trunk leg);
    // the first leg is the call object's own.
    int add_call(const char* state, std::vector<int> exts, const char* from, const char* to, const char* cid) {
        int k = cobjs.create_row(false);
        cobjs.set(k, str("state"), str(state), false, false);
        cobjs.set(k, str("from"), str(from), false, false);
        cobjs.set(k, str("to"), str(to), false, false);
        int n = 0;
        for (int e : exts) {
            int leg = legs.create_row(false);
            legs.set(leg, str("ref"), dec(k), false, false);
            legs.set(leg, str("ext"), e ? dec(e) : str(), false, false);
            legs.set(leg, str("cid"), str::format("%S-%d", cid, n++), false, false);
            if (n == 1) {
                cobjs.set(k, str("leg"), dec(leg), false, false);
                legs.set(leg, str("cid"), str(cid), false, false);
            }
        }
        return k;
    }
    int d = 0, a40 = 0, a41 = 0, a42 = 0, a43 = 0;
};

}  // namespace watch_test
