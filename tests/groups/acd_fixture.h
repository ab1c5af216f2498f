// Shared set-up of the queue selection and event tests: the routing model of
// the call tests (extensions 201 to 203 of pbx.example), an agent group
// "300" whose call object is the fixture's call, the three extensions
// registered as its logged-in agents, and short ways to add further queued
// calls and to read what the handler sent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "../common/loopback_collector.h"
#include "core/time.h"
#include "groups/agent_groups.h"
#include "groups/group_handlers.h"
#include "calls/call_ivr.h"

namespace acd_fixture {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::B;
using link_test::S;

class acd_test_base : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        q = add_account(d, "300", "acds");
        row = record_of(q);
        cobj_set_ivr(call, q, str("acd"));
        queue("agents", "201 202 203");
        add_registration(a201, "sip:201@192.0.2.1", "reg-201");
        add_registration(a202, "sip:202@192.0.2.2", "reg-202");
        add_registration(a203, "sip:203@192.0.2.3", "reg-203");
        set_call(call, "waiting", ago(10));
        // The queue's notifications go to a collector of this test's own.
        queue("soap_welcome", collector.url("/acd").c_str());
        sent();
    }
    void queue(const char* column, const char* value) { acds.set(row, str(column), str(value), false, false); }
    std::string queue_cell(const char* column) { return S(acds.get(row, str(column))); }
    // The time text of a moment that many seconds ago.
    static str ago(int seconds) {
        timestamp t = timestamp::now();
        t.value -= (uint64_t)seconds * 1000;
        return t.to_text();
    }
    void set_call(int c, const char* state, const str& ss) {
        cobjs.set(c, str("is"), str(state), false, false);
        cobjs.set(c, str("ss"), ss, false, false);
        cobjs.set(c, str("st"), str(std::string(state) == "ringing" ? "dr" : "dw"), false, false);
    }
    // A further call of the queue with its own primary leg.
    int add_call(const char* state, const str& ss, const char* from = "<sip:5551000@pbx.example>") {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("domain"), dec(d), false, false);
        cobjs.set(c, str("from"), str(from), false, false);
        cobjs.set(c, str("to"), str("<sip:300@pbx.example>"), false, false);
        cobjs.set(c, str("type"), str("acd"), false, false);
        cobjs.set(c, str("iu"), dec(q), false, false);
        int l = leg_create(true, str::format("%d", 100 + c), str::format("c%d@host", c), str(from),
                           str("<sip:300@pbx.example>"), c, false);
        cobjs.set(c, str("leg"), dec(l), false, false);
        set_call(c, state, ss);
        return c;
    }
    // A leg of the agent in a call object.
    int agent_leg(int agent, int cobj, const char* state, const char* id = "") {
        int l = legs.create_row(false);
        legs.set(l, str("ext"), dec(agent), false, false);
        legs.set(l, str("ref"), dec(cobj), false, false);
        legs.set(l, str("state"), str(state), false, false);
        legs.set(l, str("id"), str(id), false, false);
        return l;
    }
    // The timers armed ("kind=ms") and cancelled ("kind=") on the dialog.
    static std::vector<std::string> timers(const std::vector<std::string>& out, const char* dialog = "5") {
        std::vector<std::string> t;
        for (auto& m : commands(out, "SetDialogTimeout"))
            if (m["CallID"] == dialog) t.push_back(m["Arg1"] + "=" + m["Expires"]);
        return t;
    }
    static std::vector<std::string> moh(const std::vector<std::string>& out) {
        std::vector<std::string> t;
        for (auto& m : commands(out, "SetMohFile")) t.push_back(m["MOHDestination"] + "/" + m["MOHDelta"]);
        return t;
    }
    static std::vector<std::string> played(const std::vector<std::string>& out) {
        std::vector<std::string> files;
        for (auto& m : commands(out, "SetDialogState"))
            files.push_back(m["PlayFile"] + (m["PlayLoop"] == "true" ? " loop" : ""));
        return files;
    }
    static bool contains(const std::vector<std::string>& v, const std::string& s) {
        for (auto& x : v)
            if (x == s) return true;
        return false;
    }
    // The notifications posted since the last look, as "State/Reason" in
    // the order they came (waiting up to first_ms for the first one).
    std::vector<std::string> posted(int first_ms = 5000) {
        std::vector<std::string> out;
        for (int wait = first_ms; collector.connection_within(wait); wait = 500) {
            std::string r = collector.receive_request(5000);
            auto cell = [&](const char* name) {
                std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
                size_t a = r.find(open), b = r.find(close);
                return a == std::string::npos || b == std::string::npos ? std::string()
                                                                         : r.substr(a + open.size(), b - a - open.size());
            };
            out.push_back(cell("State") + "/" + cell("Reason"));
        }
        return out;
    }
    bool has_post(const char* state, const char* reason) {
        return contains(posted(), std::string(state) + "/" + reason);
    }
    loopback_collector collector;
    int q = 0, row = 0;
};

}  // namespace acd_fixture
