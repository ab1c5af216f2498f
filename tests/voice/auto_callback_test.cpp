// Automatic callbacks: which pending request a state change of an account
// starts, when a request stays, and what a start removes.
#include "voice/auto_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../calls/routing_fixture.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// Each test starts with an empty autocallback table and without the call object and leg that the
// base fixture keeps in call and primary. request() and busy() write table rows directly, the test
// then calls check_auto_callback for the account whose state is supposed to have changed, and the
// outcome is read back in two ways: has_row() tells whether a request was used up, camps() which
// calls were placed.
class auto_callback_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        autocallback.clear();
        // A leg that stayed here could count as an account in a call, and camps() walks through
        // the whole of cobjs, so both rows have to go before a test begins.
        cobjs.delete_row(call);
        legs.delete_row(primary);
        // sent() hands over the queued commands and empties the queue. Ignoring the result leaves
        // just the commands of the test itself for the next look.
        sent();
    }
    int request(int tuser, const char* fuser, const char* number = "", const char* active = "") {
        int r = autocallback.create_row(false);
        autocallback.set(r, str("tuser"), dec(tuser), false, false);
        autocallback.set(r, str("fuser"), str(fuser), false, false);
        autocallback.set(r, str("number"), str(number), false, false);
        autocallback.set(r, str("active"), str(active), false, false);
        return r;
    }
    // For a party that is an account: its id is stored as decimal text and the number stays empty.
    // The temporary string lives until the full expression ends, so the pointer from c_str() is
    // valid throughout the inner call.
    int request(int tuser, int fuser, const char* active = "") { return request(tuser, S(dec(fuser)).c_str(), "", active); }
    // A leg with an account in "ext" is what makes that account count as in a call. A negative
    // argument writes "0", which is no account.
    void busy(int account) {
        int l = legs.create_row(false);
        legs.set(l, str("ext"), account < 0 ? str("0") : dec(account), false, false);
    }
    // The camp calls placed so far: "destination from-user to-user".
    std::vector<std::string> camps() {
        std::vector<std::string> out;
        for (int row : cobjs.select_all(1000, 0, false)) {
            // Only rows of type "caller" give an entry, so other call objects do not add to the
            // number of camps a test compares.
            if (cobjs.get(row, str("type")) != "caller") continue;
            // These have to be EXPECT and not ASSERT, because a fatal assertion can only be used
            // in a function that returns void.
            EXPECT_EQ(col(row, "is"), "camp");
            EXPECT_EQ(col(row, "i6"), "true");
            EXPECT_EQ(col(row, "i2"), "30");
            auto user = [&](const char* c) {
                std::string a = col(row, c);
                size_t s = a.find("sip:");
                return s == std::string::npos ? a : a.substr(s + 4, a.find('@', s) - s - 4);
            };
            out.push_back(col(row, "i3") + " " + user("from") + " " + user("to"));
        }
        return out;
    }
    using strings = std::vector<std::string>;
};

TEST_F(auto_callback_test, requester_side_first_then_the_busy_side) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    add_registration(a201, "sip:201@192.0.2.1", "reg-201");
    int first = request(a201, a202);
    // 203 has no registration and its request still starts below. The contact that gets rung
    // belongs to the busy party, here 201.
    int second = request(a203, a201);
    busy(a202);
    // 202 is in a call: the row where 201 is the busy party starts instead.
    check_auto_callback(a201);
    EXPECT_TRUE(autocallback.has_row(first));
    EXPECT_FALSE(autocallback.has_row(second));
    // Destination and From are the busy party 201, To is the requester 203.
    EXPECT_EQ(camps(), strings{"201 201 203"});
    // The busy party of that row is rung.
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:201@192.0.2.1");
    legs.clear();
    // Emptying legs ends 202's call, so the first request can start now. Emptying cobjs removes
    // the camp already checked, and camps() then reports only the new one.
    cobjs.clear();
    check_auto_callback(a201);
    EXPECT_FALSE(autocallback.has_row(first));
    EXPECT_EQ(camps(), strings{"202 202 201"});
    starts = commands(sent(), "StartDialog");
    // This one is fatal because the next line reads starts[0], which must not happen on an empty
    // vector.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.2");
}

TEST_F(auto_callback_test, rows_that_stay) {
    int reg = add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    struct row {
        const char* why;
        // A start shows twice: the request row is gone and exactly one camp exists. A row that
        // stays must leave no camp at all.
        bool started;
    } rows[] = {{"free", true}, {"dnd", false}, {"unregistered", false}, {"active", false}, {"busy tuser", false}};
    for (const row& r : rows) {
        autocallback.clear();
        cobjs.clear();
        legs.clear();
        // The dnd value and the registration's owner are written in every pass, including the
        // normal values, so a condition from one pass cannot decide the next.
        set_ext(a202, "dnd", std::string(r.why) == "dnd" ? "true" : "");
        // The registration row stays in the table but belongs to account 0, which leaves 202
        // without a contact.
        registrations.set(reg, str("tuser"), std::string(r.why) == "unregistered" ? str("0") : dec(a202), false, false);
        if (std::string(r.why) == "busy tuser") busy(a201);
        // 201 waits for 202; 202's change is asked about.
        int row_id = request(a201, a202, std::string(r.why) == "active" ? "true" : "");
        check_auto_callback(a202);
        EXPECT_EQ(!autocallback.has_row(row_id), r.started) << r.why;
        EXPECT_EQ(camps().size(), r.started ? 1u : 0u) << r.why;
    }
    // An active row still starts from the requester's side.
    autocallback.clear();
    // The loop ended with the "busy tuser" pass and legs was not cleared since, so 201 still has a
    // leg here. The row starts all the same, unlike in that pass, where the change of 202 was
    // asked about.
    int row_id = request(a201, a202, "true");
    check_auto_callback(a201);
    EXPECT_FALSE(autocallback.has_row(row_id));
}

TEST_F(auto_callback_test, a_start_removes_duplicates_in_both_directions) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    int a = request(a201, a202);
    int b = request(a202, a201);
    int c = request(a201, a202);
    // Same requester but another party. It marks the limit of the removal, which covers the pair
    // 201 and 202 in either direction and nothing else.
    int other = request(a201, a203);
    check_auto_callback(a201);
    EXPECT_FALSE(autocallback.has_row(a));
    EXPECT_FALSE(autocallback.has_row(b));
    EXPECT_FALSE(autocallback.has_row(c));
    EXPECT_TRUE(autocallback.has_row(other));
    // Three rows fit the pair, yet one call is placed: the duplicates must be gone before they
    // could start calls of their own.
    EXPECT_EQ(camps().size(), 1u);
}

TEST_F(auto_callback_test, outside_numbers_and_deleted_accounts) {
    for (const char* fuser : {"0", ""}) {
        autocallback.clear();
        legs.clear();
        busy(-1);  // a leg marked with account 0
        // The party is an outside number, so the account column holds "0" or nothing. Both
        // spellings have to behave alike.
        int r = request(a201, fuser, "5551234");
        check_auto_callback(a201);
        // The leg with "0" counts as the outside party being in a call, so the request waits, and
        // it starts once that leg is gone. This holds for the empty spelling too.
        EXPECT_TRUE(autocallback.has_row(r)) << fuser;
        legs.clear();
        check_auto_callback(a201);
        EXPECT_FALSE(autocallback.has_row(r)) << fuser;
    }
    // Rows naming accounts that are gone are removed, without a call.
    autocallback.clear();
    // camps() has to be empty at the end, so whatever the starts above left in cobjs is dropped
    // first.
    cobjs.clear();
    int gone_requester = request(99999, a201);
    // The id is neither empty nor "0" and names no account, which is what separates a deleted
    // party from an outside number.
    int gone_party = request(a202, "88888");
    facility_log log(LOG_APP, 3);
    // Each check deals with the row that names its account: this one with the row whose requester
    // is gone, the next with the row whose party is gone.
    check_auto_callback(a201);
    check_auto_callback(a202);
    EXPECT_FALSE(autocallback.has_row(gone_requester));
    EXPECT_FALSE(autocallback.has_row(gone_party));
    EXPECT_TRUE(camps().empty());
    EXPECT_EQ(log.count("Automatic callback " + S(dec(gone_requester)) + " names a deleted account, removed"), 1);
}

}  // namespace
