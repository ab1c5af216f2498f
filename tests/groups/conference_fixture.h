// Shared set-up of the conference tests: room "800" of pbx.example (a
// call object of 201 handed to it, primary leg "5"), helpers to run one
// handler event, to add further members, and to read what was sent.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "../messaging/mail_fixture.h"
#include "groups/conference.h"
#include "calls/call_ivr.h"

namespace conference_fixture {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::B;
using link_test::S;
using command_list = std::vector<std::map<std::string, std::string>>;

// Puts a caller in front of a conference room and feeds the handler one event at a time. Each
// event gets a fresh conference object on the same row, so whatever must last from one event to
// the next has to be in the tables. Tests usually start with new_call, go on with eof and keys,
// and end with hang_up, while in_conference and add_member skip that dialogue by writing the rows
// directly. What was sent is fetched with sent(), which also empties it for the next step.
class conference_test_base : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        room = add_account(d, "800", "conferences");
        // Ties the leg to account 201, so that the caller counts as an extension; a test for an
        // outside caller blanks this column again.
        legs.set(primary, str("ext"), dec(a201), false, false);
        cobj_set_ivr(call, room, str("conference"));
        // Drops what the set-up sent, so that a test's first sent() shows just its own commands.
        sent();
    }
    void room_set(const char* column, const char* value) {
        conferences.set(record_of(room), str(column), str(value), false, false);
    }
    void run(int cobj, const std::function<void(conference&)>& step) {
        conference c(cobj, 0);
        step(c);
    }
    void run(const std::function<void(conference&)>& step) { run(call, step); }
    void new_call() { run([](conference& c) { c.on_new_call(); }); }
    // A cobj of 0 stands for this test's own call, here and in keys and hang_up.
    void eof(int cobj = 0) { run(cobj ? cobj : call, [](conference& c) { c.on_eof(); }); }
    void keys(const std::string& digits, int cobj = 0) {
        // One event per digit, as from a phone; the digits typed so far are kept in the row
        // between the handlers.
        for (char k : digits) run(cobj ? cobj : call, [k](conference& c) { c.on_dtmf(str(k, 1)); });
    }
    void hang_up(int cobj = 0) { run(cobj ? cobj : call, [](conference& c) { c.on_hangup(true); }); }
    // A call object already in the conference, with its primary leg.
    int add_member(const char* conference_id, const char* role, const char* leg_id, int extension = 0) {
        int c = cobjs.create_row(false);
        // Member and conference are found through these columns: iu holds the room, i3 the role
        // and i4 the conference id.
        cobjs.set(c, str("iu"), dec(room), false, false);
        cobjs.set(c, str("type"), str("conference"), false, false);
        cobjs.set(c, str("is"), str("conference"), false, false);
        cobjs.set(c, str("i3"), str(role), false, false);
        cobjs.set(c, str("i4"), str(conference_id), false, false);
        cobjs.set(c, str("from"), str::format("<sip:%s@pbx.example>", leg_id), false, false);
        int l = leg_create(true, str(leg_id), str::format("%s@host", leg_id), str(), str(), c, false);
        // Without an extension the leg stays that of an outside caller.
        if (extension) legs.set(l, str("ext"), dec(extension), false, false);
        cobjs.set(c, str("leg"), dec(l), false, false);
        return c;
    }
    // Puts this test's call straight into a conference.
    void in_conference(const char* conference_id, const char* role, const char* schedule = "") {
        cobjs.set(call, str("is"), str("conference"), false, false);
        cobjs.set(call, str("i4"), str(conference_id), false, false);
        // The role and the schedule row share one column, split by a space: "chair" with schedule
        // "7" is stored as "chair 7".
        std::string i3 = *schedule ? std::string(role) + " " + schedule : role;
        cobjs.set(call, str("i3"), B(i3), false, false);
    }
    int add_schedule(const char* upin, const char* mpin, std::map<std::string, std::string> more = {}) {
        int s = schedules.create_row(false);
        schedules.set(s, str("id"), dec(room), false, false);
        schedules.set(s, str("upin"), str(upin), false, false);
        schedules.set(s, str("mpin"), str(mpin), false, false);
        // Written last, so an entry here replaces a PIN or room set above.
        for (auto& [k, v] : more) schedules.set(s, B(k), B(v), false, false);
        return s;
    }
    // The files played on legs, in order (empty entries for stops).
    static std::vector<std::string> played(const std::vector<std::string>& out) {
        std::vector<std::string> files;
        // A command without a PlayFile also adds an empty entry, so the number of entries is the
        // number of SetDialogState commands.
        for (auto& st : commands(out, "SetDialogState")) files.push_back(st["PlayFile"]);
        return files;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    std::string state() { return col(call, "is"); }
    int room = 0;
};

}  // namespace conference_fixture
