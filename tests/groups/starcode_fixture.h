// Shared set-up of the star-code tests: the routing model of the call
// tests (extensions 201 to 203 of pbx.example with the default codes, a call
// object of 201 with its primary leg handed to the star-code handler), and
// short ways to run one handler event and to read what it sent.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "../messaging/messaging_notes.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "groups/agent_groups.h"
#include "calls/call_ivr.h"
#include "voice/auto_callback.h"
#include "voice/star_codes.h"
#include "groups/starcode.h"

namespace starcode_fixture {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::B;
using link_test::S;

class starcode_test_base : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        fill_empty_star_codes(d);
        legs.set(primary, str("ext"), dec(a201), false, false);
        cobj_set_ivr(call, a201, str("starcode"));
        messaging_requests.clear();
        // A callback to an outside number waits for 201: leaving
        // do-not-disturb without a call starts it (and removes the row).
        int waiting = autocallback.create_row(false);
        autocallback.set(waiting, str("tuser"), dec(a201), false, false);
        autocallback.set(waiting, str("fuser"), str("0"), false, false);
        autocallback.set(waiting, str("number"), str("5551234"), false, false);
        sent();
    }
    // One event: a handler built on the call object, one operation, and
    // its write-back.
    void run(const std::function<void(starcode&)>& step) {
        starcode s(call);
        step(s);
    }
    std::string run_code(const char* dialled) {
        std::string state;
        run([&](starcode& s) { state = S(s.run_code(str(dialled), false)); });
        return state;
    }
    void key(const char* k) {
        run([&](starcode& s) { s.on_dtmf(str(k)); });
    }
    void eof() {
        run([](starcode& s) { s.on_eof(); });
    }
    void set_state(const char* state, const char* entry = "") {
        cobjs.set(call, str("is"), str(state), false, false);
        cobjs.set(call, str("i1"), str(entry), false, false);
    }
    std::string ext(int account, const char* column) { return S(get_extension_setting(account, str(column))); }
    std::string state() { return col(call, "is"); }
    std::string entry() { return col(call, "i1"); }
    int notes(const std::string& what, int account) { return count_notes(what + " " + std::to_string(account) + " 0"); }
    // The files played on the caller's leg, in order.
    static std::vector<std::string> played(const std::vector<std::string>& out) {
        std::vector<std::string> files;
        for (auto& st : commands(out, "SetDialogState")) files.push_back(st["PlayFile"]);
        return files;
    }
    static std::string ended(const std::vector<std::string>& out) {
        std::string last;
        for (auto& s : commands(out, "SetDialogState"))
            if (!s["StateCode"].empty() && std::stoi(s["StateCode"]) >= 300)
                last = s["StateCode"] + " " + s["StateReason"];
        return last;
    }
};

}  // namespace starcode_fixture
