// The state-line block of every button type, its delivery to the phones,
// and the actions of the button messages that come back.
// They run with the administration's tests: a publication also raises the
// web clients' call-state version (admin/call_state_change.h), which they
// read through the frame's wiring.
#include <gtest/gtest.h>

#include <functional>

#include "admin/call_state_change.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/translation.h"
#include "config/web_pages.h"
#include "groups/agent_groups.h"
#include "messaging/button_state.h"
#include "messaging/coline_unseize.h"
#include "messaging/notice_services.h"
#include "trunkcalls/colines.h"
#include "../messaging/watch_fixture.h"
#include "web/web_server_state.h"

using namespace watch_test;

namespace {

// One SendMessage request taken from the server queue. The first four texts are XML-unescaped,
// while subject and ids are copied as they stand in the request; ids keeps the order of the ID
// elements.
struct message {
    std::string from, to, type, body, subject;
    std::vector<std::string> ids;
};

// Gives the tests one personal profile, owned by a40 in domain d, and helpers that write buttons,
// registrations, legs and lines straight into their tables. A test builds a situation with them
// and then either renders a button with lines() or reads what was queued with take_messages().
class button_test : public watch_fixture {
protected:
    // The table-driven tests call this again for each row with no TearDown in between, so whatever
    // a row can change must be put back here. The base runs first because d and a40 are needed
    // below.
    void SetUp() override {
        watch_fixture::SetUp();
        // The labels come from the stored dictionary.
        register_stored_files();
        load_dictionary();
        // A row that installed its own clock would otherwise pass it on to the next row.
        set_coline_clock(nullptr);
        profile = button_lists.create_row(false);
        button_lists.set(profile, str("domain"), dec(d), false, false);
        // The user column makes the profile personal: its keys are rendered for a40, in that
        // account's language and with its own settings.
        button_lists.set(profile, str("user"), dec(a40), false, false);
    }
    void TearDown() override {
        // The clock is not part of the fixture object, so it would outlast this test if it were
        // left set.
        set_coline_clock(nullptr);
        watch_fixture::TearDown();
    }
    // Sets a column of the test domain, mostly the star codes a phone dials; a code that a test
    // does not set can leave the number out of a key.
    void code(const char* column, const char* value) { domains.set(d, str(column), str(value), false, false); }
    // user is the id of the watched account, 0 for none, and is given apart from parameter, which
    // is the name as typed. in_profile 0 means the fixture's own profile.
    int button(const char* number, const char* type, const char* parameter = "", int user = 0, const char* label = "",
               int in_profile = 0) {
        int b = buttons.create_row(false);
        buttons.set(b, str("profile"), dec(in_profile ? in_profile : profile), false, false);
        buttons.set(b, str("number"), str(number), false, false);
        buttons.set(b, str("type"), str(type), false, false);
        buttons.set(b, str("parameter"), str(parameter), false, false);
        buttons.set(b, str("user"), dec(user), false, false);
        buttons.set(b, str("label"), str(label), false, false);
        return b;
    }
    // A device registration of the owner, from fuser to tuser.
    int device(int owner, const char* callid, bool with_buttons = true, int addressed = 0) {
        // With addressed set, the registration goes from one account to another: fuser is the
        // owner, tuser the addressed account. The key press tests need the two apart to show which
        // one an action changes.
        int r = add_reg(addressed ? addressed : owner, "", callid);
        registrations.set(r, str("fuser"), dec(owner), false, false);
        registrations.set(r, str("domain"), dec(d), false, false);
        // Without this column the device does not count as one that can show buttons, and no
        // message is sent on its account.
        if (with_buttons) registrations.set(r, str("buttons"), str("true"), false, false);
        return r;
    }
    // Adds a leg to the call cobj, or to a new call when cobj is 0, and returns the leg's id; the
    // call is found through the leg's ref column.
    int add_leg(int ext, const char* state, const char* to, bool inbound, int cobj = 0) {
        if (cobj == 0) cobj = cobjs.create_row(false);
        int leg = legs.create_row(false);
        legs.set(leg, str("ext"), dec(ext), false, false);
        legs.set(leg, str("ref"), dec(cobj), false, false);
        legs.set(leg, str("state"), str(state), false, false);
        legs.set(leg, str("to"), str(to), false, false);
        legs.set(leg, str("inbound"), str(inbound ? "true" : "false"), false, false);
        // The first leg stays the call's own leg; a second leg on the same call leaves it alone.
        // Pickup numbers are made from this id.
        if (cobjs.get(cobj, str("leg")).empty()) cobjs.set(cobj, str("leg"), dec(leg), false, false);
        return leg;
    }
    // Returns the row id in colines. The account id is a different number and comes back through
    // the pointer: buttons watch the account, the seizure is stored in the line's row.
    int line(const char* name, int* account = nullptr) {
        int a = add_account(d, name, "colines");
        if (account) *account = a;
        return record_of(a);
    }
    // Empties the server queue as it reads, so each call gives only the messages sent since the
    // one before. Other requests in the queue are dropped.
    static std::vector<message> take_messages() {
        std::vector<message> out;
        for (const std::string& e : link_test::take_srv_queue()) {
            // Leaving out the opening bracket lets the tag match with a namespace prefix too.
            if (e.find("SendMessage>") == std::string::npos) continue;
            // Unescaping turns the body back into the plain text that lines() gives, so the two
            // can be compared directly.
            auto field = [&e](const char* name) { return S(xml_unescape(link_test::B(link_test::element(e, name)))); };
            message m{field("From"), field("To"), field("Type"), field("Body"), "", {}};
            size_t s = e.find("<OtherHeader name=\"Subject\">");
            if (s != std::string::npos) {
                // 28 is the length of the opening tag searched for above.
                s += 28;
                m.subject = e.substr(s, e.find("</OtherHeader>", s) - s);
            }
            // Each step resumes one character past the last match, and 4 is the length of the
            // opening ID tag.
            for (size_t p = e.find("<ID>"); p != std::string::npos; p = e.find("<ID>", p + 1))
                m.ids.push_back(e.substr(p + 4, e.find("</ID>", p) - p - 4));
            out.push_back(m);
        }
        return out;
    }
    // The owner matters for keys such as dnd and redirect, which show the owner's own settings and
    // language. 0 stands for a shared profile.
    std::string lines(int b, int owner) { return S(button_state_lines(b, owner)); }
    // The expected label by the same lookup in the owner's web language, so that the table need
    // not repeat dictionary texts; labels_are_the_owners_language pins the words themselves.
    std::string item(int owner, const char* name) {
        return S(translate(str(), str(name), get_user_web_language(owner)));
    }
    int profile = 0;
};

// One hour ahead, in nanoseconds. The cast matters: 3600 * 1000000000 does not fit into 32 bits.
int64_t later_clock() { return get_monotonic_time() + (int64_t)3600 * 1000000000; }

// Each block is a list of key=value lines closed by an empty line, so the tests compare whole
// strings, line ends included. That is also why the last row matters: line ends inside a label
// must turn into spaces, or the label could add a k= or c= line of its own.
TEST_F(button_test, state_lines_of_every_type) {
    struct row {
        const char* name;
        // Creates everything the situation needs on top of a fresh fixture.
        std::function<int()> make;   // the button; owner is a40
        // A function, not a string, because some texts hold row ids or translated labels that
        // exist only after make has run.
        std::function<std::string()> expected;
    };
    // Captured by reference: make stores the ids here and expected reads them afterwards.
    int ringing_leg = 0, held_leg = 0, line_account = 0;
    std::vector<row> rows = {
        {"speed", [&] { return button("7", "speed", "555", 0, "Desk"); },
         [] { return std::string("k=7\r\nn=555\r\na=invite\r\nl=Desk\r\n\r\n"); }},
        {"speed without label", [&] { return button("8", "speed", "556"); },
         [] { return std::string("k=8\r\nn=556\r\na=invite\r\nl=556\r\n\r\n"); }},
        {"mwi",
         [&] {
             // The prefix goes in front of the mailbox number: 9 and 42 give n=942.
             code("mb_prefix", "9");
             // The first number is the count of new messages: 4 lights the key (c=on). Without a
             // label of its own the key shows this text, and the account's name follows as d=.
             set_extension(a42, "vm_indicator", "4/1 (2/0)");
             set_extension(a42, "first_name", "Ann");
             set_extension(a42, "display_name", "Lee");
             return button("2", "mwi", "42", a42);
         },
         [] { return std::string("k=2\r\nc=on\r\nx=mwi\r\nn=942\r\na=invite\r\nl=4/1 (2/0)\r\nd=Ann Lee\r\n\r\n"); }},
        {"mwi nothing new, own label",
         [&] {
             code("mb_prefix", "9");
             // No new messages, only 3 old ones, so the key is off. The key's own label replaces
             // the count, and there is no d= line.
             set_extension(a42, "vm_indicator", "0/3 (0/0)");
             return button("2", "mwi", "42", a42, "Box");
         },
         [] { return std::string("k=2\r\nc=off\r\nx=mwi\r\nn=942\r\na=invite\r\nl=Box\r\n\r\n"); }},
        {"mwi unreadable count",
         [&] {
             // A count that cannot be read is treated as nothing new but is still shown. With no
             // prefix set the number is plain 42.
             set_extension(a42, "vm_indicator", "x/y");
             return button("2", "mwi", "42", a42);
         },
         [] { return std::string("k=2\r\nc=off\r\nx=mwi\r\nn=42\r\na=invite\r\nl=x/y\r\n\r\n"); }},
        {"blf ringing",
         [&] {
             code("code_connect", "*88");
             // An inbound alerting leg offers pickup: i= is the caller taken from the SIP address
             // and b=in the direction. The label Bob does not appear in this state.
             ringing_leg = add_leg(a42, "alerting", "\"X\" <sip:77@localhost>", true);
             return button("3", "blf", "42", a42, "Bob");
         },
         [&] {
             // The number to dial is the connect code followed by the id of the call's own leg,
             // not by the extension.
             int k = legs.get(ringing_leg, str("ref")).to_int();
             return "k=3\r\nc=pickup\r\nx=ext\r\ni=77\r\nb=in\r\nn=*88" + S(cobjs.get(k, str("leg"))) +
                    "\r\na=invite\r\n\r\n";
         }},
        {"blf busy",
         [&] {
             // A call in progress shows only c=on: the other party, 78, is not given away, and the
             // key dials the extension itself.
             add_leg(a42, "connected", "<sip:78@localhost>", false);
             return button("3", "blf", "42", a42);
         },
         [] { return std::string("k=3\r\nc=on\r\nx=ext\r\nn=42\r\na=invite\r\nl=42\r\n\r\n"); }},
        {"blf held",
         [&] {
             code("code_connect", "*88");
             // A held call does show the other party and the direction. The number stays 42
             // although a connect code is set.
             held_leg = add_leg(a42, "onhold", "<sip:79@localhost>", false);
             return button("3", "blf", "42", a42);
         },
         [&] {
             EXPECT_GT(held_leg, 0);
             return "k=3\r\nc=hold\r\nx=ext\r\ni=79\r\nb=out\r\nn=42\r\na=invite\r\nl=42\r\n\r\n";
         }},
        {"extension idle", [&] { return button("4", "extension", "42", a42); },
         [] { return std::string("k=4\r\nx=ext\r\n\r\n"); }},
        {"extension idle dials",
         [&] {
             // This setting alone makes an idle extension key dial; without it, as in the row
             // above, the key has only k= and x=.
             set_setting(s_button_speed_on_idle, str("true"), false);
             return button("4", "extension", "42", a42, "Lab");
         },
         [] { return std::string("k=4\r\nx=ext\r\nn=42\r\na=invite\r\nl=Lab\r\n\r\n"); }},
        {"long in dnd without devices",
         [&] {
             // offline comes from the missing registration: no device of a42 exists in this row.
             set_extension(a42, "dnd", "true");
             return button("5", "long", "42", a42);
         },
         [] { return std::string("k=5\r\nx=ext\r\nl=42\r\ns=dnd offline\r\n\r\n"); }},
        {"long registered, forwarding and messages",
         [&] {
             // The registration is what keeps s=offline away here.
             device(a42, "reg42");
             // Only the part before the bracket is shown, so m= is 3/4.
             set_extension(a42, "vm_indicator", "3/4 (1/0)");
             set_extension(a42, "cfb", "60");
             set_extension(a42, "first_name", "Ann");
             return button("5", "long", "42", a42);
         },
         [] { return std::string("k=5\r\nx=ext\r\nl=42\r\nm=3/4\r\nf=busy 60\r\nd=Ann\r\n\r\n"); }},
        {"shared line free",
         [&] {
             // A free line offers the seize code followed by the line's name, *60 and L1, with the
             // name in brackets as label.
             code("code_seize", "*60");
             line("L1", &line_account);
             return button("6", "shared", "L1", line_account);
         },
         [] { return std::string("k=6\r\nn=*60L1\r\na=seize\r\nl=(L1)\r\n\r\n"); }},
        {"shared line seized",
         [&] {
             code("code_unseize", "*61");
             int l = line("L1", &line_account);
             colines.set(l, str("user"), dec(a41), false, false);
             // The time of the seizure is stored as hex text. It has to be recent, or the line
             // counts as free again, as the next row shows.
             colines.set(l, str("ts"), timestamp((uint64_t)get_monotonic_time()).to_hex(), false, false);
             return button("6", "shared", "L1", line_account);
         },
         [] { return std::string("k=6\r\nc=on\r\nn=*61L1\r\na=release\r\nl=(L1)\r\n\r\n"); }},
        {"shared line seizure too old",
         [&] {
             code("code_seize", "*60");
             int l = line("L1", &line_account);
             colines.set(l, str("user"), dec(a41), false, false);
             colines.set(l, str("ts"), timestamp((uint64_t)get_monotonic_time()).to_hex(), false, false);
             // Installed after the time stamp is written, so the seizure looks an hour old when
             // the key is rendered.
             set_coline_clock(later_clock);
             return button("6", "shared", "L1", line_account);
         },
         [&] {
             // Rendering does more than read: it has also cleared the outdated user from the
             // line's row.
             EXPECT_TRUE(colines.get(record_of(line_account), str("user")).empty());
             return std::string("k=6\r\nn=*60L1\r\na=seize\r\nl=(L1)\r\n\r\n");
         }},
        {"queue keeps its name",
         [&] {
             int q = add_account(d, "q1", "acds");
             // The label Sales is ignored; a queue key shows the account name q1.
             return button("7", "queue", "q1", q, "Sales");
         },
         [] { return std::string("k=7\r\nx=queue\r\nl=q1\r\n\r\n"); }},
        {"park with a call",
         [&] {
             code("code_retrieve", "*86");
             int o = add_account(d, "o1", "orbits");
             int k = cobjs.create_row(false);
             // A call whose iu column holds the orbit's account counts as parked there, and the
             // key offers the retrieve code with the orbit's name.
             cobjs.set(k, str("iu"), dec(o), false, false);
             return button("8", "park", "o1", o);
         },
         [] { return std::string("k=8\r\nc=park\r\nn=*86o1\r\na=invite\r\nl=o1\r\n\r\n"); }},
        {"dnd on",
         [&] {
             // With do-not-disturb on, the key must carry the code that ends it. It is sent as a
             // message, not dialled.
             code("code_dndd", "*79");
             set_extension(a40, "dnd", "true");
             return button("9", "dnd");
         },
         [&] { return "k=9\r\nc=on\r\nn=*79\r\na=message\r\nl=" + item(a40, "dnd") + "\r\n\r\n"; }},
        {"redirect to another target",
         [&] {
             // The target follows the code directly: *72 and 50 give *7250.
             code("code_cfae", "*72");
             return button("10", "redirect", "50");
         },
         [&] { return "k=10\r\nn=*7250\r\na=message\r\nl=" + item(a40, "redirect") + "\r\n\r\n"; }},
        {"redirect active",
         [&] {
             code("code_cfad", "*73");
             // The stored target equals the key's parameter, so the key is lit and carries the
             // code that ends forwarding, which takes no target.
             set_extension(a40, "cfa", "50");
             return button("10", "redirect", "50");
         },
         [&] { return "k=10\r\nc=on\r\nn=*73\r\na=message\r\nl=" + item(a40, "redirect") + "\r\n\r\n"; }},
        {"login to a queue",
         [&] {
             code("code_agent_logout", "*65");
             int q = add_account(d, "q1", "acds");
             // The owner's name, 40, is in the agent list, so the key is lit and offers logout:
             // *65 and q1.
             acds.set(record_of(q), str("agents"), str("41 40"), false, false);
             return button("11", "login", "q1", q);
         },
         [&] { return "k=11\r\nc=on\r\nn=*65q1\r\na=invite\r\nl=" + item(a40, "login") + "\r\n\r\n"; }},
        {"login, no queue",
         [&] {
             // Without a queue name the code stands alone and the key shows c=off.
             code("code_agent_login", "*64");
             return button("11", "login");
         },
         [&] { return "k=11\r\nc=off\r\nn=*64\r\na=invite\r\nl=" + item(a40, "login") + "\r\n\r\n"; }},
        {"cell through a trunk",
         [&] {
             code("code_c1", "*81");
             int leg = add_leg(a40, "connected", "<sip:5550@x>", false);
             // The trunk column is filled to make this a call through a trunk; the expected block
             // then has c=park, the code and o=local, but no a= line.
             legs.set(leg, str("trunk"), str("1"), false, false);
             return button("12", "cell");
         },
         [&] { return "k=12\r\nc=park\r\nn=*81\r\nl=" + item(a40, "cell") + "\r\no=local\r\n\r\n"; }},
        {"intercom",
         [&] {
             // The code and the parameter are joined to *9041. In the next row the code is missing
             // and only the k= line is left, even though the key has a label.
             code("code_intercom", "*90");
             return button("13", "intercom", "41");
         },
         [] { return std::string("k=13\r\nn=*9041\r\na=invite\r\nl=41\r\n\r\n"); }},
        {"intercom without code", [&] { return button("13", "intercom", "41", 0, "Door"); },
         [] { return std::string("k=13\r\n\r\n"); }},
        {"record", [&] { return button("14", "record", "", 0, "Rec"); }, [] { return std::string("k=14\r\n\r\n"); }},
        {"private", [&] { return button("15", "private", "x"); }, [] { return std::string("k=15\r\n\r\n"); }},
        {"unknown watched account", [&] { return button("16", "long", "", 0); },
         [] { return std::string("k=16\r\n\r\n"); }},
        {"label cannot add keys", [&] { return button("17", "speed", "555", 0, "Desk\r\nk=99\nc=on\r"); },
         [] { return std::string("k=17\r\nn=555\r\na=invite\r\nl=Desk  k=99 c=on \r\n\r\n"); }},
    };
    for (row& r : rows) {
        // Called by hand so that codes, calls and settings of one row cannot leak into the next.
        SetUp();
        int b = r.make();
        // Rendered before expected() runs, since one row checks there what rendering did to the
        // line table.
        std::string got = lines(b, a40);
        EXPECT_EQ(got, r.expected()) << r.name;
    }
}

TEST_F(button_test, labels_are_the_owners_language) {
    EXPECT_EQ(item(a40, "dnd"), "Do not disturb");
    // The language belongs to the extension record, which is reached through the id column of the
    // user row. The next lookup uses it at once, with no dictionary reload.
    extensions.set(users.get(a40, str("id")).to_int(), str("lang_web"), str("de"), false, false);
    EXPECT_EQ(item(a40, "dnd"), "Nicht st\xc3\xb6ren");
    EXPECT_EQ(item(a40, "redirect"), "Umleitung");
}

// Pickup is still shown, but without a connect code there is nothing to dial: the n= and a= lines
// are missing and one log entry tells why.
TEST_F(button_test, connect_code_missing_is_logged) {
    test_support::marked_log log(true);
    add_leg(a42, "alerting", "<sip:77@localhost>", true);
    int b = button("3", "blf", "42", a42);
    EXPECT_EQ(lines(b, a40), "k=3\r\nc=pickup\r\nx=ext\r\ni=77\r\nb=in\r\n\r\n");
    EXPECT_EQ(log.count("No code for connect available"), 1);
}

// Calls resource_state directly, with no button involved, which is why each text starts with an
// empty k= line.
TEST_F(button_test, watched_account_types) {
    code("code_connect", "*88");
    // A queue: an offered call beats the waiting ones; among the waiting,
    // the one waiting longest.
    int q = add_account(d, "q1", "acds");
    // is holds the state towards the queue and ss the start of the wait. The leg id 100 + k is
    // made up; it only has to be recognisable in the pickup number.
    auto acd_call = [&](const char* is, const char* ss, const char* from) {
        int k = cobjs.create_row(false);
        cobjs.set(k, str("type"), str("acd"), false, false);
        cobjs.set(k, str("iu"), dec(q), false, false);
        cobjs.set(k, str("is"), str(is), false, false);
        cobjs.set(k, str("ss"), str(ss), false, false);
        cobjs.set(k, str("from"), str(from), false, false);
        cobjs.set(k, str("leg"), dec(100 + k), false, false);
        return k;
    };
    // A call already connected to an agent must not be shown, although it is the oldest row.
    acd_call("connected", "", "<sip:1@x>");
    acd_call("waiting", "200", "<sip:2@x>");
    acd_call("waiting", "100", "<sip:3@x>");
    button_state s;
    resource_state(q, true, s);
    // The caller with ss 100 has waited longer than the one with 200, so 3 is shown. A waiting
    // call gives c=park and no number to dial.
    EXPECT_EQ(S(button_state_text(s)), "k=\r\nc=park\r\nx=queue\r\ni=3\r\nb=in\r\nl=q1\r\n\r\n");
    int offered = acd_call("ringing", "", "<sip:4@x>");
    // Start from an empty state each time, so that nothing from the previous call is carried over.
    s = button_state();
    resource_state(q, true, s);
    EXPECT_EQ(S(button_state_text(s)),
              "k=\r\nc=pickup\r\nx=queue\r\ni=4\r\nb=in\r\nn=*88" + std::to_string(100 + offered) +
                  "\r\na=invite\r\nl=q1\r\n\r\n");

    // A CO line with an outgoing call shows the called party.
    int line_account = 0;
    int l = line("L2", &line_account);
    int k = cobjs.create_row(false);
    cobjs.set(k, str("type"), str("extcall"), false, false);
    cobjs.set(k, str("state"), str("connected"), false, false);
    cobjs.set(k, str("to"), str("<sip:5551234@carrier>"), false, false);
    // The line refers to a leg and the leg refers to the call k; the second leg id argument of
    // add_leg ties them together. The 0 means that no extension is on this leg.
    colines.set(l, str("leg"), dec(add_leg(0, "connected", "<sip:5551234@carrier>", false, k)), false, false);
    s = button_state();
    resource_state(line_account, false, s);
    EXPECT_EQ(S(button_state_text(s)), "k=\r\nc=on\r\nx=line\r\ni=5551234\r\nb=out\r\nl=L2\r\n\r\n");

    // A hunt group: a held call beats an active one.
    int h = add_account(d, "h1", "hunts");
    // The held call is created second and is otherwise equal, so only its state can decide.
    for (const char* state : {"connected", "onhold"}) {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("type"), str("hunt"), false, false);
        cobjs.set(c, str("iu"), dec(h), false, false);
        cobjs.set(c, str("is"), str("connected"), false, false);
        cobjs.set(c, str("state"), str(state), false, false);
        cobjs.set(c, str("from"), str("<sip:66@x>"), false, false);
        cobjs.set(c, str("leg"), str("55"), false, false);
    }
    s = button_state();
    resource_state(h, false, s);
    // Built from *88 and the call's leg 55. The key still offers a connection while the call is
    // held.
    EXPECT_EQ(S(button_state_text(s)), "k=\r\nc=hold\r\nx=group\r\ni=66\r\nb=in\r\nn=*8855\r\na=invite\r\nl=h1\r\n\r\n");
}

TEST_F(button_test, profile_message_holds_every_key_in_id_order) {
    code("code_dnde", "*78");
    int b1 = button("1", "speed", "555", 0, "Desk");
    int b2 = button("2", "dnd");
    int b3 = button("3", "none");
    // Re-indexed: the profile's value index now lists b1 after b2 and b3.
    buttons.set(b1, str("profile"), str("999"), false, false);
    // Moving the key away and back changes its place in the index, not its id; the message must
    // still list the keys by id.
    buttons.set(b1, str("profile"), dec(profile), false, false);
    int reg = device(a40, "reg-a");
    // Same account, but not able to show buttons.
    device(a40, "reg-b", false);
    link_test::clear_queues();
    push_button_config(reg);
    std::vector<message> sent = take_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "application/x-buttons");
    EXPECT_EQ(sent[0].subject, "buttons");
    // One body holds the blocks of all three keys, even the one of type none.
    EXPECT_EQ(sent[0].body, lines(b1, a40) + lines(b2, a40) + lines(b3, a40));
    // The message goes to the account, so it lists both registrations, including the one without
    // buttons; the capability only decides whether a message is sent.
    EXPECT_EQ(sent[0].ids, (std::vector<std::string>{"reg-a", "reg-b"}));
    EXPECT_NE(sent[0].from.find("sip:40@"), std::string::npos);
    EXPECT_NE(sent[0].to.find("sip:40@"), std::string::npos);

    // No profile, or an empty one: nothing.
    button_lists.set(profile, str("user"), str("0"), false, false);
    // a41 owns no profile and has none assigned, so its capable device gets no message.
    int other = device(a41, "reg-c");
    push_button_config(other);
    EXPECT_TRUE(take_messages().empty());
}

TEST_F(button_test, button_updates_reach_every_capable_device) {
    // A shared profile used by 40, 41 and 42; 40 has two capable devices.
    int shared = button_lists.create_row(false);
    button_lists.set(shared, str("domain"), dec(d), false, false);
    // A shared profile has no owner; the extensions point to it through their profile setting.
    for (int a : {a40, a41, a42}) set_extension(a, "profile", S(dec(shared)).c_str());
    device(a40, "r40a");
    device(a40, "r40b");
    device(a41, "r41");
    device(a42, "r42", false);
    int ext = button("1", "extension", "43", a43, "", shared);
    int speed = button("2", "speed", "555", 0, "", shared);
    int none = button("3", "none", "", 0, "", shared);
    link_test::clear_queues();

    push_button_state(ext, false);
    std::vector<message> sent = take_messages();
    // One message for each capable registration: two for 40, one for 41 and none for 42.
    ASSERT_EQ(sent.size(), 3u);
    // The owner is 0 because a shared key is rendered the same for all its users.
    for (const message& m : sent) EXPECT_EQ(m.body, lines(ext, 0));
    // Both messages for 40 list both of the account's devices, so the two are alike.
    EXPECT_EQ(sent[0].ids, (std::vector<std::string>{"r40a", "r40b"}));
    EXPECT_EQ(sent[1].ids, sent[0].ids);
    EXPECT_EQ(sent[2].ids, std::vector<std::string>{"r41"});

    // With false, keys without a changing state are skipped: neither speed nor none sends
    // anything.
    push_button_state(speed, false);
    push_button_state(none, false);
    EXPECT_TRUE(take_messages().empty());
    // With true the speed key is sent after all, to the same three devices.
    push_button_state(speed, true);
    EXPECT_EQ(take_messages().size(), 3u);

    // A personal profile: its owner alone.
    code("code_dnde", "*78");
    int dnd = button("4", "dnd");
    device(a43, "r43");
    push_button_state(dnd, false);
    sent = take_messages();
    // Two messages for the two devices of 40; 43 is registered and capable but has nothing to do
    // with this profile.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, lines(dnd, a40));
    EXPECT_NE(sent[0].to.find("sip:40@"), std::string::npos);
}

TEST_F(button_test, refresh_resends_owner_keys_then_logins) {
    int b_ext = button("1", "extension", "42", a42);
    int b_dnd = button("2", "dnd");
    // The third key created, yet it is expected last: the login keys follow the owner's other
    // keys.
    int b_login_q = button("3", "login", "q1", 77);
    int b_red = button("4", "redirect", "50");
    int b_speed = button("5", "speed", "1");
    int b_cell = button("6", "cell");
    (void)b_ext;
    (void)b_speed;
    str version = call_state_version;
    // Drops what creating the keys may have noted, so that only the refresh is compared.
    messaging_requests.clear();
    refresh_button_states(a40);
    auto push = [](int b) { return "push_button_state " + S(dec(b)) + " 0"; };
    // Extension and speed keys are missing here because they do not show the owner's own state.
    // The trailing 0 in each note is the false passed to push_button_state.
    EXPECT_EQ(notes("push_button_state"), (std::vector<std::string>{push(b_dnd), push(b_red), push(b_cell), push(b_login_q)}));
    // Web clients notice the change by this version, so it must differ even though no call
    // changed.
    EXPECT_NE(S(call_state_version), S(version));
}

TEST_F(button_test, profiles_created_and_copied) {
    // A profile needs a domain; 0 as result means that nothing was created.
    EXPECT_EQ(create_button_profile(0, str("x")), 0);
    int shared = create_button_profile(d, str("desk"));
    ASSERT_GT(shared, 0);
    EXPECT_EQ(S(button_lists.get(shared, str("domain"))), S(dec(d)));
    EXPECT_TRUE(button_lists.get(shared, str("user")).empty());
    int b1 = button("1", "speed", "555", 0, "Desk");
    int b2 = button("2", "extension", "42", a42, "Bob");
    // Set by hand so that the comparison below also covers a filled line column.
    buttons.set(b2, str("line"), str("2"), false, false);
    int copy = copy_button_profile(profile, str("copy"));
    ASSERT_GT(copy, 0);
    EXPECT_TRUE(button_lists.get(copy, str("user")).empty());   // a shared profile, the owner not copied
    std::vector<int32_t> keys = buttons.select(str("profile"), dec(copy), 100, 0, false);
    ASSERT_EQ(keys.size(), 2u);
    for (const char* column : {"number", "type", "parameter", "label", "user", "line"}) {
        // The copies keep the order of their originals, so the first key found belongs to b1 and
        // the second to b2.
        EXPECT_EQ(S(buttons.get(keys[0], str(column))), S(buttons.get(b1, str(column)))) << column;
        EXPECT_EQ(S(buttons.get(keys[1], str(column))), S(buttons.get(b2, str(column)))) << column;
    }
    // With no source profile there is nothing to copy, and the result is 0.
    EXPECT_EQ(copy_button_profile(0, str("none")), 0);
}

// A key press sent back by a phone: the number after the domain's code.
class button_action_test : public button_test {
protected:
    // The sender address is 40 in each press, but the account that an action changes is taken from
    // the registration: most rows below change 41.
    void press(const char* number) {
        handle_button_message(reg, str("<sip:40@localhost>"), str::format("<sip:%S@localhost>", number), str("k=1"));
    }
    int reg = 0;
};

TEST_F(button_action_test, numbers_and_their_effects) {
    struct row {
        const char* name;
        // Runs after the line, the queue and the registration exist, so it may change their rows
        // as well as set codes.
        std::function<void()> codes;
        std::vector<const char*> presses;
        std::function<void()> check;
    };
    // l is the row in colines and line_account the account. Both are filled anew for each row and
    // captured by reference.
    int line_account = 0, l = 0;
    std::vector<row> rows = {
        {"seize for the registering account",
         [&] { code("code_seize", "*60"); },
         {"*60L1"},
         [&] {
             // The line is seized for 40, the registering account (fuser), while do-not-disturb,
             // forwarding and agent keys act on 41, the addressed one (tuser).
             EXPECT_EQ(S(colines.get(l, str("user"))), S(dec(a40)));
             // A 64-bit time as hex text, 16 digits.
             EXPECT_EQ(colines.get(l, str("ts")).length(), 16);
         }},
        {"seize takes a line over",
         [&] {
             code("code_seize", "*60");
             // The line is held by 42 beforehand; the press takes it without asking for a release
             // first.
             colines.set(l, str("user"), dec(a42), false, false);
         },
         {"*60L1"},
         [&] {
             EXPECT_EQ(S(colines.get(l, str("user"))), S(dec(a40)));
             std::string n = "notify_account_watchers " + S(dec(line_account)) + " 0";
             EXPECT_EQ(notes(n.c_str()).size(), 2u);   // released, then seized
         }},
        {"unseize",
         [&] {
             code("code_unseize", "*61");
             // The release works although 42, not the presser, holds the line.
             colines.set(l, str("user"), dec(a42), false, false);
         },
         {"*61L1"},
         [&] { EXPECT_TRUE(colines.get(l, str("user")).empty()); }},
        {"one dnd code toggles",
         [&] {
             // Equal codes for on and off turn the key into a switch: what a press does depends on
             // the present setting.
             code("code_dnde", "*78");
             code("code_dndd", "*78");
         },
         {"*78"},
         [&] { EXPECT_EQ(S(get_extension_setting(a41, str("dnd"))), "true"); }},
        {"one dnd code toggles back",
         [&] {
             code("code_dnde", "*78");
             code("code_dndd", "*78");
         },
         {"*78", "*78"},
         [&] {
             EXPECT_EQ(S(get_extension_setting(a41, str("dnd"))), "false");
             // Leaving do-not-disturb started the callback waiting for 41.
             EXPECT_EQ(autocallback.count(str("tuser"), dec(a41)), 0);
             // One status mail for each of the two presses.
             EXPECT_EQ(notes("send_extension_status_email").size(), 2u);
         }},
        {"dnd on and off codes",
         [&] {
             // With separate codes a repeated press must not switch back, hence *78 twice and the
             // setting still true.
             code("code_dnde", "*78");
             code("code_dndd", "*79");
         },
         {"*78", "*78"},
         [&] { EXPECT_EQ(S(get_extension_setting(a41, str("dnd"))), "true"); }},
        {"dnd off code",
         [&] {
             code("code_dnde", "*78");
             code("code_dndd", "*79");
             set_extension(a41, "dnd", "true");
         },
         {"*79"},
         [&] { EXPECT_EQ(S(get_extension_setting(a41, str("dnd"))), "false"); }},
        {"agent login to a queue",
         [&] {
             code("code_agent_login", "*64");
             code("code_agent_logout", "*65");
             acds.set(record_of(find_user(d, str("q1"), false)), str("jump"), str("4*"), false, false);
             // 40 is already listed. The expected list is 41 40, so the new agent goes in front
             // and the other one stays.
             acds.set(record_of(find_user(d, str("q1"), false)), str("agents"), str("40"), false, false);
         },
         {"*64q1"},
         [&] { EXPECT_EQ(S(acds.get(record_of(find_user(d, str("q1"), false)), str("agents"))), "41 40"); }},
        {"agent logout of a queue",
         [&] {
             code("code_agent_login", "*64");
             code("code_agent_logout", "*65");
             acds.set(record_of(find_user(d, str("q1"), false)), str("jump"), str("4*"), false, false);
             // Only the agent who logs out is removed; 40 keeps its place.
             acds.set(record_of(find_user(d, str("q1"), false)), str("agents"), str("40 41"), false, false);
         },
         {"*65q1"},
         [&] { EXPECT_EQ(S(acds.get(record_of(find_user(d, str("q1"), false)), str("agents"))), "40"); }},
        {"agent login everywhere",
         [&] {
             // The code without a queue name acts on all queues open to the agent; here that is
             // q1, through its jump pattern 4*.
             code("code_agent_login", "*64");
             code("code_agent_logout", "*65");
             acds.set(record_of(find_user(d, str("q1"), false)), str("jump"), str("4*"), false, false);
         },
         {"*64"},
         [&] {
             EXPECT_EQ(S(acds.get(record_of(find_user(d, str("q1"), false)), str("agents"))), "41");
             // One mail for the press as a whole.
             EXPECT_EQ(notes("send_extension_status_email").size(), 1u);
         }},
        {"one agent code logs out a listed agent",
         [&] {
             code("code_agent_login", "*64");
             code("code_agent_logout", "*64");
             // 41 is already listed, so the shared code has to mean logout and leaves the list
             // empty.
             acds.set(record_of(find_user(d, str("q1"), false)), str("agents"), str("41"), false, false);
             acds.set(record_of(find_user(d, str("q1"), false)), str("jump"), str("4*"), false, false);
         },
         {"*64q1"},
         [&] { EXPECT_EQ(S(acds.get(record_of(find_user(d, str("q1"), false)), str("agents"))), ""); }},
        {"forward all to a destination",
         [&] { code("code_cfae", "*72"); },
         {"*7250"},
         [&] {
             // What follows the code is the destination: *7250 is *72 and 50. The keys of 41 must
             // be refreshed as well, since a redirect key shows this setting.
             EXPECT_EQ(S(get_extension_setting(a41, str("cfa"))), "50");
             EXPECT_FALSE(notes(("refresh_button_states " + S(dec(a41))).c_str()).empty());
         }},
        {"forward all off",
         [&] {
             code("code_cfad", "*73");
             set_extension(a41, "cfa", "50");
         },
         {"*73"},
         [&] { EXPECT_TRUE(get_extension_setting(a41, str("cfa")).empty()); }},
        {"an empty seize code seizes nothing",
         [&] { code("code_dnde", "*78"); },
         {"L1", "*78"},
         [&] {
             // No seize code is set in this row. An empty code would match the start of any number
             // and L1 would name a line, so it has to be skipped. The second press shows that
             // later codes still work.
             EXPECT_TRUE(colines.get(l, str("user")).empty());
             EXPECT_EQ(S(get_extension_setting(a41, str("dnd"))), "true");
         }},
        {"a number of no code does nothing",
         [&] { code("code_seize", "*60"); },
         {"*99"},
         [&] {
             EXPECT_TRUE(colines.get(l, str("user")).empty());
             // An unknown number must not even cause a notification.
             EXPECT_TRUE(messaging_requests.empty());
         }},
    };
    for (row& r : rows) {
        SetUp();
        l = line("L1", &line_account);
        add_account(d, "q1", "acds");
        // Registered by 40 and addressed to 41, so each check can tell which of the two was
        // changed.
        reg = device(a40, "reg-a", true, a41);
        r.codes();
        // The setup above also leaves notes; without this the counts in the checks would include
        // them.
        messaging_requests.clear();
        // A callback to an outside number waits for 41 in every case.
        int waiting = autocallback.create_row(false);
        autocallback.set(waiting, str("tuser"), dec(a41), false, false);
        // No account of the system is behind this callback, hence fuser 0 and a plain number.
        autocallback.set(waiting, str("fuser"), str("0"), false, false);
        autocallback.set(waiting, str("number"), str("5551234"), false, false);
        for (const char* n : r.presses) press(n);
        // Names the row in any failure reported by its check.
        SCOPED_TRACE(r.name);
        r.check();
    }
}

TEST_F(button_action_test, seizing_what_is_no_line) {
    code("code_seize", "*60");
    code("code_unseize", "*61");
    reg = device(a40, "reg-a");
    // A row number of the extension's own table. Used by mistake in colines, it would fill the row
    // checked further down.
    int ext_record = record_of(a41);
    test_support::marked_log log(true);
    press("*60nosuch");
    EXPECT_EQ(log.count("Seize line: Cannot find line nosuch"), 1);
    // An extension's name never writes into the line table.
    press("*6041");
    press("*6141");
    // The one entry comes from the seize; the release of 41 adds no second one.
    EXPECT_EQ(log.count("Seize line: Cannot find line 41"), 1);
    // Passes when colines has no row of that number, or when the row has no user.
    EXPECT_FALSE(colines.has_row(ext_record) && !colines.get(ext_record, str("user")).empty());
    // A message without a known registration does nothing.
    handle_button_message(0, str("<sip:40@localhost>"), str("<sip:*60L1@localhost>"), str());
    handle_button_message(99999, str("<sip:40@localhost>"), str("<sip:*60L1@localhost>"), str());
}

TEST_F(button_action_test, buttons_user_that_is_no_number_watches_nothing) {
    int b = button("1", "long");
    // Replaces the 0 that button() has written. Text that is no number must count as no account,
    // so only the k= line remains, as for a key with user 0.
    buttons.set(b, str("user"), str("abc"), false, false);
    EXPECT_EQ(lines(b, a40), "k=1\r\n\r\n");
}

}  // namespace
