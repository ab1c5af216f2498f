// The profile, conference, message, instant-message and queue form actions
// through the form handler: their effects, and what they leave alone.
#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "webpages/form_handler.h"
#include "webpages_fixture.h"

using namespace webpages_test;

namespace {

// Posts forms to the request handler under different rights and checks the tables, the session
// variables and the output afterwards. SetUp provides two domains and two accounts, both in the
// first domain; profile and schedule add rows for an action to work on. post runs each action: it
// prepares a session in the first domain, hands over the fields and returns what was written. Most
// tests pair a refused attempt with a permitted one on the same kind of row, so a refusal cannot
// pass merely because the action never works.
class profile_actions : public fixture {
protected:
    // The base fixture has to be set up first, and the settings file must be named before
    // load_settings reads it.
    void SetUp() override {
        fixture::SetUp();
        settings_file_name = "pbx.xml";
        load_settings();
        d = add_domain("a.example");
        other = add_domain("b.example");
        alice = add_account(d, "alice");
        bob = add_account(d, "bob");
    }
    // Posts the form as a session of those rights in domain d, account id.
    std::string post(int rights, std::initializer_list<std::pair<const char*, std::string>> fields, int account = 0,
                     const char* page = "x.htm") {
        // The request is made first because it brings the session that the next lines fill. The
        // domain is always d, whatever the rights, and an account of 0 stands for a session
        // without one.
        http_request& r = request(rights);
        session()->set_variable(str("domain"), dec(d));
        session()->set_variable(str("id"), dec(account));
        std::map<str, str> form;
        for (auto& [n, v] : fields) form[str(n)] = s(v);
        // Emptied before the form is handled, so that the returned text holds the output of this
        // post alone.
        r.detached_output = str();
        r.handle_form(str(page), form);
        return S(r.detached_output);
    }
    int profile(int domain, const char* name) {
        int p = button_lists.create_row(false);
        button_lists.set(p, str("name"), str(name), false, false);
        button_lists.set(p, str("domain"), dec(domain), false, false);
        return p;
    }
    // The start and end lie 3600 seconds apart, a meeting of one hour. The mpin matters to the
    // greeting test, which builds the recording's file name from it.
    int schedule(int moderator) {
        int row = schedules.create_row(false);
        schedules.set(row, str("moderator"), dec(moderator), false, false);
        schedules.set(row, str("name"), str("Weekly"), false, false);
        schedules.set(row, str("mpin"), str("4711"), false, false);
        schedules.set(row, str("start"), str("1797206400"), false, false);
        schedules.set(row, str("end"), str("1797210000"), false, false);
        return row;
    }
    // Returns the names in table order, so a comparison with the whole list catches an unwanted
    // extra profile as well as a missing one.
    std::vector<std::string> profile_names() {
        std::vector<std::string> names;
        for (int p : button_lists.select_all(1000, 0, false)) names.push_back(S(button_lists.get(p, str("name"))));
        return names;
    }
    int d = 0, other = 0, alice = 0, bob = 0;
};

// Of the three posts only that of the domain administrator (1) creates a profile; a user (2) and
// the console (3) leave the table alone. The new profile takes its domain from the session, as the
// form names none.
TEST_F(profile_actions, addbutton_for_administrators_only) {
    post(1, {{"addbutton", "1"}, {"name", "Desk"}});
    post(2, {{"addbutton", "1"}, {"name", "User"}});
    post(3, {{"addbutton", "1"}, {"name", "Console"}});
    EXPECT_EQ(profile_names(), std::vector<std::string>{"Desk"});
    EXPECT_EQ(S(button_lists.get(button_lists.find(str("name"), str("Desk")), str("domain"))), S(dec(d)));
}

TEST_F(profile_actions, copies_take_the_first_free_name) {
    int sales = profile(d, "Sales");
    // The plain copy name is already taken, so the two copies have to move on to "(Copy 2)" and
    // "(Copy 3)".
    profile(d, "Sales (Copy)");
    int key = buttons.create_row(false);
    buttons.set(key, str("profile"), dec(sales), false, false);
    buttons.set(key, str("number"), str("1"), false, false);
    post(1, {{"bc", S(dec(sales))}});
    post(0, {{"bc", S(dec(sales))}});
    EXPECT_EQ(profile_names(), (std::vector<std::string>{"Sales", "Sales (Copy)", "Sales (Copy 2)", "Sales (Copy 3)"}));
    int copy = button_lists.find(str("name"), str("Sales (Copy 2)"));
    // The copy brings its own key along, attached to the new profile's row.
    EXPECT_EQ(buttons.count(str("profile"), dec(copy)), 1);
    // Another domain's profile, a user's or a console's copy: nothing.
    int theirs = profile(other, "Theirs");
    post(1, {{"bc", S(dec(theirs))}});
    post(2, {{"bc", S(dec(sales))}});
    post(3, {{"bc", S(dec(sales))}});
    post(1, {{"bc", "abc"}});
    // Four profiles named Sales and the one of the other domain: the four refused posts added
    // none.
    EXPECT_EQ(button_lists.row_count(), 5);
}

TEST_F(profile_actions, delete_only_the_session_domains_profile_by_an_administrator) {
    int mine = profile(d, "Mine");
    int theirs = profile(other, "Theirs");
    int key = buttons.create_row(false);
    buttons.set(key, str("profile"), dec(mine), false, false);
    // The rights would do here, but the profile belongs to the other domain; the next two posts
    // name the right domain's profile with the wrong rights.
    post(1, {{"bd", S(dec(theirs))}});
    post(2, {{"bd", S(dec(mine))}});
    post(3, {{"bd", S(dec(mine))}});
    EXPECT_TRUE(button_lists.has_row(theirs));
    EXPECT_TRUE(button_lists.has_row(mine));
    post(1, {{"bd", S(dec(mine))}});
    EXPECT_FALSE(button_lists.has_row(mine));
    // The keys of a profile go with it, so no button is left that refers to a missing row.
    EXPECT_FALSE(buttons.has_row(key));
}

TEST_F(profile_actions, scheduled_conferences_of_the_moderator_only) {
    int own = schedule(alice);
    int foreign = schedule(bob);
    test_support::marked_log log(true);
    // Alice is not the moderator of this conference, so the row stays and the mismatch is logged
    // once.
    post(2, {{"delete_conf", S(dec(foreign))}}, alice);
    EXPECT_TRUE(schedules.has_row(foreign));
    EXPECT_EQ(log.count("Cannot delete conference because ID does not match moderator ID"), 1);
    // No session account: nothing, and no line.
    post(2, {{"delete_conf", S(dec(own))}}, 0);
    EXPECT_TRUE(schedules.has_row(own));
    EXPECT_EQ(log.count("Cannot delete conference because ID does not match moderator ID"), 1);

    // The page's text serves as a marker: if it is in the output, the action let the page follow;
    // if not, the action answered with its own content.
    put("html/x.htm", "THE-PAGE");
    std::string out = post(2, {{"sched_conf", S(dec(own))}}, alice);
    EXPECT_NE(out.find("Content-Type: text/calendar;charset=\"utf-8\""), std::string::npos) << out;
    EXPECT_NE(out.find("BEGIN:VCALENDAR"), std::string::npos) << out;
    EXPECT_EQ(out.find("THE-PAGE"), std::string::npos);
    out = post(2, {{"sched_conf", S(dec(foreign))}}, alice);
    EXPECT_EQ(out.find("text/calendar"), std::string::npos);
    EXPECT_NE(out.find("THE-PAGE"), std::string::npos);
    // No greeting recorded: the page follows.
    out = post(2, {{"load_conf", S(dec(own))}}, alice);
    EXPECT_NE(out.find("THE-PAGE"), std::string::npos) << out;
    // The explicit length of 16 is needed because the header contains zero bytes, at which a plain
    // literal would end. With the 28 zeros the file has 44 bytes, and the size field holds 44 - 8
    // = 36, or 0x24. The 4711 in the name is the conference's mpin.
    put("recordings/conference4711.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(28, '\0'));
    out = post(2, {{"load_conf", S(dec(own))}}, alice);
    EXPECT_NE(out.find("Content-Type: audio/wav"), std::string::npos) << out;
    EXPECT_EQ(out.find("THE-PAGE"), std::string::npos);

    // Stands last, as the calendar and greeting checks above need the row.
    post(2, {{"delete_conf", S(dec(own))}}, alice);
    EXPECT_FALSE(schedules.has_row(own));
}

TEST_F(profile_actions, message_of_another_account_is_not_deleted) {
    int m = messages.create_row(false);
    messages.set(m, str("user"), dec(bob), false, false);
    // The session's account must match the message's "user"; Alice's attempt leaves the row, and
    // Bob's identical post removes it.
    post(2, {{"msgdel", S(dec(m))}}, alice);
    EXPECT_TRUE(messages.has_row(m));
    post(2, {{"msgdel", S(dec(m))}}, bob);
    EXPECT_FALSE(messages.has_row(m));
}

TEST_F(profile_actions, instant_messages_count_the_registrations_reached) {
    for (int i = 0; i < 2; i++) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(alice), false, false);
        registrations.set(r, str("callid"), str::format("reg-%d", i), false, false);
    }
    int carol = add_account(other, "carol");
    int r = registrations.create_row(false);
    registrations.set(r, str("tuser"), dec(carol), false, false);
    // Alice counts twice, once for each registration. Bob has none, carol is registered but
    // belongs to the other domain, and nobody does not exist, so the sum is 2.
    post(2, {{"sendim", "1"}, {"im_dest", "alice bob carol nobody"}, {"im_msg", "hello"}}, bob);
    EXPECT_EQ(S(session()->get_variable(str("im_delivered"))), "2");
    // The words stop at the first empty one.
    post(2, {{"sendim", "1"}, {"im_dest", "bob  alice"}, {"im_msg", "hello"}}, bob);
    EXPECT_EQ(S(session()->get_variable(str("im_delivered"))), "0");
    std::string many;
    for (int i = 0; i < 1000; i++) many += "nobody" + std::to_string(i) + " ";
    post(2, {{"sendim", "1"}, {"im_dest", many}, {"im_msg", "x"}}, bob);
    EXPECT_EQ(S(session()->get_variable(str("im_delivered"))), "0");
}

TEST_F(profile_actions, queue_choice_only_from_the_extensions_list) {
    int queue = add_account(d, "300", "acds");
    add_account(d, "301", "acds");
    // The list is kept in Alice's extension record, not in her account row. Queue 301 exists in
    // her domain but is not listed, so choosing it leaves the session without a queue.
    extensions.set(record_of(alice), str("showacd"), str("300 302"), false, false);
    post(2, {{"sq", "301"}}, alice);
    EXPECT_EQ(S(session()->get_variable(str("queue"))), "");
    post(2, {{"sq", "300"}}, alice);
    // The form sends the queue's name, while the session stores the number of its account row.
    EXPECT_EQ(S(session()->get_variable(str("queue"))), S(dec(queue)));
}

}  // namespace
