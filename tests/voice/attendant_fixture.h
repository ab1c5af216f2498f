// Shared set-up of the attendant call-flow tests: the routing model of the
// call tests (extensions 201 to 203 of pbx.example, a call object of 201
// with its primary leg), an auto-attendant account, and short ways to run
// one attendant event and to read what it sent.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "calls/call_ivr.h"
#include "voice/attendant.h"

namespace attendant_fixture {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::B;
using link_test::S;

class attendant_test_base : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        cobj_set_ivr(call, 0, str("attendant"));
        sent();
    }
    // One event: an attendant built on the call object, one operation, and
    // its write-back.
    void run(const std::function<void(attendant&)>& step) {
        attendant a(call, 0);
        step(a);
    }
    // The caller's leg belongs to the extension.
    void caller_is_extension(int account) { legs.set(primary, str("ext"), dec(account), false, false); }
    // The call object is served by this auto-attendant account.
    int make_auto_attendant(const char* name = "500") {
        int aa = add_account(d, name, "attendants");
        cobj_set_ivr(call, aa, str("attendant"));
        return aa;
    }
    void set_state_column(const char* s) { cobjs.set(call, str("is"), str(s), false, false); }
    void set_target(int account, const char* dialled = "") {
        cobjs.set(call, str("i1"), str::format("%d %S", account, dialled), false, false);
    }
    std::string state() { return col(call, "is"); }
    std::string leg_col(int row, const char* column) { return S(legs.get(row, str(column))); }
    // A called leg of the call object, rung for the account.
    int add_called_leg(const char* call_id, int account = 0) {
        int l = legs.create_row(false);
        legs.set(l, str("ref"), dec(call), false, false);
        legs.set(l, str("id"), str(call_id), false, false);
        if (account) legs.set(l, str("ext"), dec(account), false, false);
        return l;
    }
    // The kinds of the timers armed (with an expiry) by the commands, with
    // their expiry in milliseconds.
    static std::map<std::string, std::string> armed(const std::vector<std::string>& out) {
        std::map<std::string, std::string> kinds;
        for (auto& t : commands(out, "SetDialogTimeout"))
            if (!t["Expires"].empty()) kinds[t["Arg1"]] = t["Expires"];
        return kinds;
    }
    // The final answer sent to the caller's leg: "code reason", or empty.
    static std::string ended(const std::vector<std::string>& out) {
        std::string last;
        for (auto& s : commands(out, "SetDialogState"))
            if (!s["StateCode"].empty() && std::stoi(s["StateCode"]) >= 300)
                last = s["StateCode"] + " " + s["StateReason"];
        return last;
    }
};

}  // namespace attendant_fixture
