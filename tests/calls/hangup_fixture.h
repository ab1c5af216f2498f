// Shared set-up of the hang-up, expiry and call-record tests: the routing
// fixture's call of 201 (primary leg "5") with a called leg "9" of 202, both
// answered, and helpers to hang legs up and read cells.
#pragma once

#include <string>

#include "calls/call_hangup.h"
#include "calls/call_objects.h"
#include "routing_fixture.h"
#include "sip/constants.h"

namespace hangup_fixture {

using namespace routing_fixture;

class hangup_test_base : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        cobjs.set(call, str("type"), str(""), false, false);
        cobjs.set(call, str("state"), str("connected"), false, false);
        legs.set(primary, str("ext"), dec(a201), false, false);
        legs.set(primary, str("inbound"), str("true"), false, false);
        legs.set(primary, str("connect"), str("1700000000.123"), false, false);
        legs.set(primary, str("state"), str("connected"), false, false);
        callee = add_leg(call, "9", a202, true);
        sent();
    }
    // An outgoing leg of the call object, answered or not.
    int add_leg(int cobj, const char* id, int account, bool answered) {
        int leg = leg_create(false, str(id), str(id) + str("@pbx"), cobjs.get(cobj, str("from")),
                             cobjs.get(cobj, str("to")), cobj, false);
        if (account) legs.set(leg, str("ext"), dec(account), false, false);
        legs.set(leg, str("state"), str(answered ? "connected" : "alerting"), false, false);
        if (answered) legs.set(leg, str("connect"), str("1700000000.500"), false, false);
        return leg;
    }
    int add_call(const char* type, const char* state) {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("domain"), dec(d), false, false);
        cobjs.set(c, str("type"), str(type), false, false);
        cobjs.set(c, str("state"), str(state), false, false);
        return c;
    }
    static void hang_up(const char* id, const char* reason = "bye", const char* report = "") {
        dialog_hangup_event e;
        e.call_id = str(id);
        e.reason = str(reason);
        e.report = str(report);
        cobj_on_dialog_hangup(e);
    }
    static std::string cell(table& t, int row, const char* column) { return S(t.get(row, str(column))); }
    int callee = 0;
};

}  // namespace hangup_fixture
