// Shared set-up of the routing, feature-code and ringing tests: a domain
// with its feature codes, extensions 201 to 203, a call object of 201 with
// its primary leg, and the commands queued for the server half.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "incoming_fixture.h"
#include "sip/uri.h"

namespace routing_fixture {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::B;
using link_test::S;

// Builds one small exchange and one call for each test, then lets the test route that call and
// read the outcome. SetUp fills the domain, three extensions, a call object and its primary leg in
// that order, because each step uses the row numbers of the one before. A test changes columns or
// settings, calls route, and checks the call's columns, the log or the queued commands. All
// routings in a test act on the same call object, so its loop count, type and legs carry over
// unless the test resets them.
class routing_test_base : public incoming_fixture::incoming_test_base {
protected:
    void SetUp() override {
        incoming_fixture::incoming_test_base::SetUp();
        d = add_domain("pbx.example", "1", "978");
        const std::map<std::string, std::string> codes = {
            {"code_park", "*85"},      {"code_retrieve", "*86"}, {"code_pickup", "*87"},  {"code_connect", "*601"},
            {"code_return", "*69"},    {"code_redial", "*66"},   {"code_intercom", "*90"}, {"code_callcell", "*00"},
            {"code_govm", "*97"},      {"code_wakeup", "*62"},   {"code_credit", "*61"},  {"code_c1", "*51"},
            {"code_dnde", "*78"},      {"e911", "911 112"}};
        for (auto& [k, v] : codes) domains.set(d, B(k), B(v), false, false);
        a201 = add_account(d, "201");
        a202 = add_account(d, "202");
        a203 = add_account(d, "203");
        call = cobjs.create_row(false);
        cobjs.set(call, str("domain"), dec(d), false, false);
        cobjs.set(call, str("from"), str("\"Al\" <sip:201@pbx.example>;tag=a1"), false, false);
        cobjs.set(call, str("to"), str("<sip:202@pbx.example>"), false, false);
        // The leg takes its addresses and owner from the call object, which must therefore be
        // filled first. Its id 5 is the CallID by which the tests recognise commands for the
        // caller.
        primary = leg_create(true, str("5"), str("abc@host"), cobjs.get(call, str("from")),
                             cobjs.get(call, str("to")), call, false);
        cobjs.set(call, str("leg"), dec(primary), false, false);
        // With 10 here, the loop test sees eleven routings pass and the twelfth refused.
        set_setting(s_max_loop, str("10"), false);
        set_setting(s_codec_lock, str("false"), false);
    }
    void route(int caller, const char* uri, const char* dialled = "") {
        cobj_route_to_destination(caller, call, sip_uri(str(uri)), str(dialled));
    }
    std::string col(int row, const char* column) { return S(cobjs.get(row, str(column))); }
    // A live registration of the account through which a device is reached.
    int add_registration(int account, const char* contact, const char* callid, int fuser = -1) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        // Only a negative fuser falls back to the account; 0 is stored as given, so a test can set
        // a registration whose fuser is no account.
        registrations.set(r, str("fuser"), dec(fuser < 0 ? account : fuser), false, false);
        registrations.set(r, str("contact"), str(contact), false, false);
        registrations.set(r, str("callid"), str(callid), false, false);
        return r;
    }
    // Log lines that hold the text.
    static int count_containing(const facility_log& log, const std::string& text) {
        // A line counts once, however often it holds the text.
        int n = 0;
        for (const std::string& l : log.lines())
            if (l.find(text) != std::string::npos) n++;
        return n;
    }
    int d = 0, a201 = 0, a202 = 0, a203 = 0, call = 0, primary = 0;
};

}  // namespace routing_fixture
