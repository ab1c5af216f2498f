// The LDAP directory service on a connection without socket: the BER reader
// and writer, bind, unbind and search with their answers, and the message
// loop over split, joined and malformed input.
#include "web/ldap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "core/ip.h"
#include "sipserver/access_list.h"
#include "web/http_request.h"
#include "web_fixture.h"

using web_test::s;

namespace {

// Builds LDAP requests byte by byte, feeds them to a connection through on_input and decodes what
// it queued. The small builders nest BER elements from the inside out, with this one supplying raw
// bytes such as message numbers. answers() takes the output apart and empties it, so each call
// sees just the answers since the last one. The directory tests share a fixture with two domains
// and need a successful bind before a search can return entries. The bind tests also touch the
// address block list, which outlives a connection.
str b(std::initializer_list<int> bytes) {
    str out;
    for (int c : bytes) out += (char)c;
    return out;
}

str enc(unsigned tag, const str& value) { return ber_encode(tag, value); }

// Wraps an operation in the outer SEQUENCE with its messageID in front. The id is given as content
// bytes, so tests can use ids of any length. Example: id 3 with the empty operation 0x42 becomes
// 30 05 02 01 03 42 00.
str message(const str& id, unsigned op_tag, const str& op) { return enc(0x30, enc(0x02, id) + enc(op_tag, op)); }

// A simple bind: protocol version 3, the name as an octet string, and the password under the
// context tag 0x80.
str bind_request(const str& id, const std::string& name, const std::string& password) {
    return message(id, 0x60, enc(0x02, b({3})) + enc(0x04, s(name)) + enc(0x80, s(password)));
}

// The filter attribute=initial*, with the text under tag 0x80, the "initial" part of a substrings
// filter.
str substrings_filter(const char* attribute, const char* initial) {
    return enc(0xA4, enc(0x04, str(attribute)) + enc(0x30, enc(0x80, str(initial))));
}

str search_request(const str& id, const str& filter, const str& size_limit = b({0})) {
    // The order is fixed by the protocol: empty base, whole subtree (2), no alias handling (0),
    // size limit, time limit 0, typesOnly false, filter, wanted attributes. A size limit of 0
    // means no limit.
    str v = enc(0x04, str()) + enc(0x0A, b({2})) + enc(0x0A, b({0})) + enc(0x02, size_limit) + enc(0x02, b({0})) +
            enc(0x01, b({0})) + filter + enc(0x30, enc(0x04, str("cn")));
    return message(id, 0x63, v);
}

// One answer: its messageID, operation tag, and for entries the cn and the
// attributes in order ("cn=Joanna Brown", ...); for results the code.
struct answer {
    // Kept as raw bytes, so a test can prove that an id comes back with the same length and not
    // just the same number.
    str id;
    unsigned op = 0;
    std::string name;
    std::vector<std::string> attributes;
    // Stays -1 for entries, which carry no result code.
    int code = -1;
};

// Works on a copy and reads until no complete element is left. Expectations inside it check the
// structure of every answer, so the tests need to compare only contents.
std::vector<answer> answers(http_request& r) {
    std::vector<answer> list;
    str rest = r.detached_output;
    unsigned tag = 0;
    str m;
    while (ber_read(rest, tag, m)) {
        EXPECT_EQ(tag, 0x30u);
        answer a;
        unsigned t = 0;
        str op;
        EXPECT_TRUE(ber_read(m, t, a.id));
        EXPECT_EQ(t, 0x02u);
        EXPECT_TRUE(ber_read(m, a.op, op));
        // 0x64 is a search entry: the name, then a list of attributes, each a type and a SET
        // (0x31) of values. Just the first value of a set is taken.
        if (a.op == 0x64) {
            str name, attrs, attr;
            EXPECT_TRUE(ber_read(op, t, name));
            a.name = name.to_string();
            EXPECT_TRUE(ber_read(op, t, attrs));
            while (ber_read(attrs, t, attr)) {
                str type, set, value;
                EXPECT_TRUE(ber_read(attr, t, type));
                EXPECT_TRUE(ber_read(attr, t, set));
                EXPECT_EQ(t, 0x31u);
                EXPECT_TRUE(ber_read(set, t, value));
                a.attributes.push_back(type.to_string() + "=" + value.to_string());
            }
        } else {
            // Bind and search results share one form: an ENUMERATED code followed by an empty
            // matched name and an empty message.
            str code;
            EXPECT_TRUE(ber_read(op, t, code));
            EXPECT_EQ(t, 0x0Au);
            a.code = code.at(0);
            EXPECT_EQ(op, enc(0x04, str()) + enc(0x04, str()));
        }
        list.push_back(a);
    }
    // Bytes left here would mean that the connection queued a truncated element, since the loop
    // stops at the first one that is not complete.
    EXPECT_TRUE(rest.empty());
    // Emptied so that the next call does not decode the same answers again.
    r.detached_output = str();
    return list;
}

std::vector<std::string> names(const std::vector<answer>& list) {
    std::vector<std::string> out;
    // Entries appear by name and the closing result as "done", whatever its code. A bind answer
    // would show as "?".
    for (const answer& a : list) out.push_back(a.op == 0x64 ? a.name : a.op == 0x65 ? "done" : "?");
    return out;
}

TEST(ber, read_takes_complete_elements_and_leaves_incomplete_ones) {
    const struct {
        str input;
        ber_result result;
        unsigned tag;
        int value_length;
        int left;
    } cases[] = {
        {b({0x04, 0x02, 'a', 'b', 0x30}), ber_complete, 0x04, 2, 1},
        {b({0x30, 0x00}), ber_complete, 0x30, 0, 0},
        {b({0x04, 0x80, 'x'}), ber_complete, 0x04, 0, 1},                       // no length bytes: length 0
        {b({0x04, 0x81, 0x03, 1, 2, 3}), ber_complete, 0x04, 3, 0},
        {b({0x04, 0x82, 0x00, 0x02, 1, 2}), ber_complete, 0x04, 2, 0},
        {b({0x04, 0x84, 0, 0, 0, 1, 9, 9}), ber_complete, 0x04, 1, 1},
        {b({0x04}), ber_incomplete, 0, 0, 1},
        {b({0x04, 0x03, 1, 2}), ber_incomplete, 0, 0, 4},
        {b({0x04, 0x82, 0x01}), ber_incomplete, 0, 0, 3},
        {b({0x04, 0x82, 0x01, 0x00, 1}), ber_incomplete, 0, 0, 5},
        {b({0x04, 0x85, 0, 0, 0, 0, 1, 1}), ber_malformed, 0, 0, 8},
        {b({0x04, 0x86, 0, 0, 0, 0, 0, 1, 1}), ber_malformed, 0, 0, 9},
        {b({0x04, 0x87, 0, 0, 0, 0, 0, 0, 1, 1}), ber_malformed, 0, 0, 10},
        {b({0x04, 0x84, 0xff, 0xff, 0xff, 0xff, 1}), ber_malformed, 0, 0, 7},   // above the limit
        {b({0x04, 0x82, 0x10, 0x00}), ber_malformed, 0, 0, 4},
    };
    for (const auto& c : cases) {
        str buffer = c.input;
        unsigned tag = 0;
        str value;
        // The limit of 1024 applies to the announced length, before the value has arrived: 0x10
        // 0x00 is 4096 and malformed at once, while 0x01 0x00 is 256 and just incomplete. More
        // than four length bytes are malformed even when they spell a small number.
        EXPECT_EQ(ber_read_limited(buffer, tag, value, 1024), c.result) << c.input.length();
        EXPECT_EQ(buffer.length(), c.left);
        if (c.result == ber_complete) {
            EXPECT_EQ(tag, c.tag);
            EXPECT_EQ(value.length(), c.value_length);
        } else {
            // The buffer must stay untouched, because an incomplete element is read again from its
            // tag when more bytes arrive.
            EXPECT_EQ(buffer, c.input);
        }
    }
    // Without a limit four 0xff length bytes are just not complete.
    str big = b({0x04, 0x84, 0xff, 0xff, 0xff, 0xff, 1});
    unsigned tag = 0;
    str value;
    EXPECT_FALSE(ber_read(big, tag, value));
    EXPECT_EQ(big.length(), 7);
}

TEST(ber, encode_picks_the_shortest_length_form) {
    const struct {
        int length;
        str header;
    } cases[] = {
        {0, b({0x04, 0x00})},
        {127, b({0x04, 0x7f})},
        {128, b({0x04, 0x81, 0x80})},
        {255, b({0x04, 0x81, 0xff})},
        {256, b({0x04, 0x82, 0x01, 0x00})},
        {65535, b({0x04, 0x82, 0xff, 0xff})},
        {65536, b({0x04, 0x84, 0x00, 0x01, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        // The lengths sit on both sides of each change of form: 127 fits the single byte, 128
        // needs 0x81, 256 needs 0x82. From 65536 on the encoder goes straight to four length
        // bytes, with no three-byte form.
        str value('v', c.length);
        str e = ber_encode(0x04, value);
        EXPECT_EQ(e.left(c.header.length()), c.header) << c.length;
        EXPECT_EQ(e.length(), c.header.length() + c.length);
        unsigned tag = 0;
        str back;
        EXPECT_TRUE(ber_read(e, tag, back));
        EXPECT_EQ(back, value);
        EXPECT_TRUE(e.empty());
    }
}

// Two domains whose people nearly all have first names starting with "Jo". A search for "jo" from
// alice would therefore show at once if an entry of the other domain or of another user leaked
// into her results.
class ldap_service : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        // The domains must exist before the extensions, and the accounts before the address book
        // rows, because each step stores the numbers returned by the one before.
        home = web_test::add_domain("home.example");
        other = web_test::add_domain("other.example");
        alice = web_test::add_extension(home, "41", "secret");
        // Of this number only the part before the first space, 0170, is expected in the answers.
        set_names(alice, "John", "Smith", "0170 555 1 2");
        joanna = web_test::add_extension(home, "42", "");
        set_names(joanna, "Joanna", "Brown", "");
        stranger = web_test::add_extension(other, "43", "secret");
        set_names(stranger, "Joe", "Other", "");
        hunt = web_test::add_extension(home, "50", "secret");
        // Has a domain, a number and a password like an extension, so only its type can make the
        // bind fail.
        users.set(hunt, str("type"), str("hunts"), false, false);
        add_entry(str::format("%d", alice), "", "Jonas", "Personal", "111");
        add_entry("", str::format("%d", home), "jolene", "Shared", "222");
        add_entry("", str::format("%d", home), "", "", "333");                 // no name: never listed
        add_entry("", str::format("%d", other), "Jody", "Elsewhere", "444");
        add_entry(str::format("%d", stranger), "", "Josh", "Private", "555");
    }
    void set_names(int account, const char* first, const char* last, const char* cell) {
        // The names live in the extensions table, in a row that the account points to through its
        // id field. The last name goes into display_name.
        int e = users.get(account, str("id")).to_int();
        extensions.set(e, str("first_name"), str(first), false, false);
        extensions.set(e, str("display_name"), str(last), false, false);
        extensions.set(e, str("cell_dis"), str(cell), false, false);
    }
    // Either user or domain is filled: a user number makes the entry personal, a domain number
    // shares it with that domain.
    void add_entry(const str& user, const str& domain, const char* first, const char* last, const char* number) {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("user"), user, false, false);
        adrbook.set(r, str("domain"), domain, false, false);
        adrbook.set(r, str("first"), str(first), false, false);
        adrbook.set(r, str("name"), str(last), false, false);
        adrbook.set(r, str("display_number"), str(number), false, false);
    }
    // Binds as alice and takes the bind answer out of the output, so what follows holds only the
    // answers to the test's own requests. A failed ASSERT leaves this helper, not the calling
    // test.
    void bound(http_request& r) {
        r.on_input(bind_request(b({1}), "home.example\\41", "secret"));
        auto a = answers(r);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(a[0].code, 0);
    }
    int home = 0, other = 0, alice = 0, joanna = 0, stranger = 0, hunt = 0;
};

TEST_F(ldap_service, bind_needs_domain_backslash_extension_and_its_web_password) {
    const struct {
        std::string name, password;
        int code;
    } cases[] = {
        {"home.example\\41", "secret", 0},
        {"\\\\home.example\\\\\\41\\ignored", "secret", 0},
        {"home.example\\41", "Secret", 1},
        {"home.example\\41", "", 1},
        {"41", "secret", 1},                   // no backslash never binds
        {"41@home.example", "secret", 1},
        {"home.example\\42", "", 1},           // empty web password
        {"home.example\\50", "secret", 1},     // a hunt group is no extension
        {"other.example\\41", "secret", 1},
    };
    // The second case shows how the name is split: leading backslashes are skipped, a run of them
    // counts as one separator, and a third part is ignored. The refused cases all give code 1, so
    // a client does not learn whether the name or the password was wrong.
    for (const auto& c : cases) {
        test_support::marked_log log(true);
        http_request r(3, false);
        r.on_input(bind_request(b({7}), c.name, c.password));
        auto a = answers(r);
        ASSERT_EQ(a.size(), 1u) << c.name;
        EXPECT_EQ(a[0].op, 0x61u);
        EXPECT_EQ(a[0].id, b({7}));
        EXPECT_EQ(a[0].code, c.code) << c.name << " " << c.password;
        EXPECT_EQ(r.ldap_user, c.code == 0 ? (unsigned)alice : 0u);
        // The line is logged for refused binds as well, with the name as it was received.
        EXPECT_EQ(log.count("Received bindRequest for user " + c.name), 1) << c.name;
    }
}

TEST_F(ldap_service, guessed_bind_passwords_get_the_address_blocked) {
    clear_bw_lists();
    str guesser = parse_ip_address(str("10.9.9.9"));
    // Every attempt uses a new connection, so the failures can only add up by address.
    auto attempt = [&](const char* password) {
        http_request r(3, false);
        r.peer.address = guesser;
        r.on_input(bind_request(b({1}), "home.example\\41", password));
        return answers(r).at(0).code;
    };
    // A success clears the earlier failures, as for SIP and HTTP.
    for (int i = 0; i < 4; i++) EXPECT_EQ(attempt("guess"), 1);
    // If this success did not clear the four failures before it, the first guess of the next round
    // would be the fifth and block the address too early.
    EXPECT_EQ(attempt("secret"), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(attempt("guess"), 1);
    // Four failures are still tolerated; the fifth one below tips the address over.
    EXPECT_TRUE(is_address_allowed(guesser));
    EXPECT_EQ(attempt("guess"), 1);
    EXPECT_FALSE(is_address_allowed(guesser));
    clear_bw_lists();
}

TEST_F(ldap_service, failed_bind_keeps_the_bound_account_and_unbind_answers_success) {
    http_request r(3, false);
    bound(r);
    r.on_input(bind_request(b({2}), "home.example\\41", "wrong"));
    // The failed bind is answered with an error but does not log the connection out: searches go
    // on as alice.
    EXPECT_EQ(answers(r)[0].code, 1);
    EXPECT_EQ(r.ldap_user, (unsigned)alice);
    // 0x42 is the unbind request. Here it gets a bind response with code 0 and leaves both the
    // account and the connection as they were.
    r.on_input(message(b({3}), 0x42, str()));
    auto a = answers(r);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].op, 0x61u);
    EXPECT_EQ(a[0].code, 0);
    EXPECT_EQ(r.ldap_user, (unsigned)alice);
    EXPECT_FALSE(r.close_after_send);
}

TEST_F(ldap_service, search_sorts_three_sources_by_first_name) {
    test_support::marked_log log(true);
    http_request r(3, false);
    bound(r);
    // The id 0x01 0x2c is 300, so it takes two bytes, and "CN" in capitals must be recognised like
    // "cn".
    r.on_input(search_request(b({0x01, 0x2c}), substrings_filter("CN", "jo")));
    auto a = answers(r);
    // The order ignores case: joa, joh, jol, jon. Sorting by byte value would put the lower-case
    // jolene last. The extensions, the personal entry and the shared entries are mixed into one
    // list.
    EXPECT_EQ(names(a), (std::vector<std::string>{"CN=Joanna Brown", "CN=John Smith", "CN=jolene Shared",
                                                  "CN=Jonas Personal", "done"}));
    for (const answer& x : a) EXPECT_EQ(x.id, b({0x01, 0x2c}));
    EXPECT_EQ(a[1].attributes, (std::vector<std::string>{"cn=John Smith", "telephoneNumber=41",
                                                         "mobileTelephoneNumber=0170"}));
    // Without a cell number the mobile attribute is left out instead of being sent empty.
    EXPECT_EQ(a[0].attributes, (std::vector<std::string>{"cn=Joanna Brown", "telephoneNumber=42"}));
    // Address book entries give their display number as the telephone number.
    EXPECT_EQ(a[2].attributes, (std::vector<std::string>{"cn=jolene Shared", "telephoneNumber=222"}));
    EXPECT_EQ(a.back().code, 0);
    EXPECT_EQ(log.count("Received searchRequest, cn=jo"), 1);

    // Last names match too; a longer text than the field does not.
    r.on_input(search_request(b({5}), substrings_filter("cn", "SMI")));
    EXPECT_EQ(names(answers(r)), (std::vector<std::string>{"CN=John Smith", "done"}));
    r.on_input(search_request(b({5}), substrings_filter("cn", "Johnny")));
    EXPECT_EQ(names(answers(r)), (std::vector<std::string>{"done"}));
}

TEST_F(ldap_service, other_filters_match_all_and_size_limit_counts_only_sent_entries) {
    const std::vector<std::string> all = {"CN=Joanna Brown", "CN=John Smith", "CN=jolene Shared", "CN=Jonas Personal",
                                          "done"};
    const struct {
        const char* what;
        str filter;
        str size;
        size_t entries;
    } cases[] = {
        {"equality", enc(0xA3, enc(0x04, str("cn")) + enc(0x04, str("zz"))), b({0}), 4},
        {"present", enc(0x87, str("cn")), b({0}), 4},
        {"or", enc(0xA1, enc(0x87, str("cn"))), b({0}), 4},
        {"substrings on sn", substrings_filter("sn", "zz"), b({0}), 4},
        {"limit 2", enc(0x87, str("cn")), b({2}), 2},
        {"limit 4", enc(0x87, str("cn")), b({0, 0, 0, 4}), 4},
        {"limit 9", enc(0x87, str("cn")), b({9}), 4},
    };
    // Only a substrings filter on cn narrows the list; the others are answered as if the text were
    // empty, which the logged "cn=" confirms. With a limit of 2 the first two in sorted order are
    // sent, and the closing result comes on top of the limit.
    for (const auto& c : cases) {
        test_support::marked_log log(true);
        http_request r(3, false);
        bound(r);
        r.on_input(search_request(b({4}), c.filter, c.size));
        std::vector<std::string> want(all.begin(), all.begin() + c.entries);
        want.push_back("done");
        EXPECT_EQ(names(answers(r)), want) << c.what;
        EXPECT_EQ(log.count("Received searchRequest, cn="), 1) << c.what;
    }
}

TEST_F(ldap_service, unbound_search_gets_only_the_result) {
    http_request r(3, false);
    // The filter would match every name, so the missing entries come from the missing bind alone.
    r.on_input(search_request(b({9}), enc(0x87, str("cn"))));
    EXPECT_EQ(names(answers(r)), (std::vector<std::string>{"done"}));
}

TEST_F(ldap_service, messages_are_answered_in_order_across_reads) {
    http_request r(3, false);
    // Both messages arrive in one read, and the search depends on the bind before it. Three
    // answers follow: the bind result, one entry and the search result.
    str two = bind_request(b({1}), "home.example\\41", "secret") + search_request(b({2}), substrings_filter("cn", "joa"));
    r.on_input(two);
    auto a = answers(r);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].id, b({1}));
    EXPECT_EQ(a[1].id, b({2}));
    EXPECT_EQ(a[1].name, "CN=Joanna Brown");

    // Split at the last byte: nothing until it arrives.
    str search = search_request(b({3}), substrings_filter("cn", "joa"));
    r.on_input(search.left(search.length() - 1));
    EXPECT_TRUE(r.detached_output.empty());
    r.on_input(search.right(1));
    EXPECT_EQ(names(answers(r)), (std::vector<std::string>{"CN=Joanna Brown", "done"}));
    // The completed request must be gone from input, or the next read would be appended to it and
    // answer it again.
    EXPECT_TRUE(r.input.empty());

    // A messageID of 200 bytes comes back whole.
    str long_id('\x11', 200);
    r.on_input(search_request(long_id, substrings_filter("cn", "joa")));
    a = answers(r);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].id, long_id);
    EXPECT_EQ(a[1].id, long_id);
}

TEST_F(ldap_service, bad_input_is_dropped_or_closes) {
    {
        // Not a SEQUENCE, other operations, empty bodies and a child longer
        // than its parent: dropped, the next message still answered.
        http_request r(3, false);
        // The fifth piece announces 3 bytes, but the child inside claims 5 and has one. The outer
        // length is sound, so the connection can step over the whole message and stay in step with
        // the stream.
        str junk = enc(0x04, str("x")) + message(b({1}), 0x66, str("y")) + message(b({1}), 0x60, str()) +
                   message(b({1}), 0x63, str()) + b({0x30, 0x03, 0x02, 0x05, 0x01}) + b({0x30, 0x00});
        // The unbind serves as a probe: its answer with id 8 proves that the reader found the next
        // message boundary.
        r.on_input(junk + message(b({8}), 0x42, str()));
        auto a = answers(r);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].id, b({8}));
        EXPECT_FALSE(r.close_after_send);
    }
    {
        // A megabyte of empty sequences is consumed without an answer.
        http_request r(3, false);
        str mb;
        // 0x80000 rounds of two bytes make 1048576 bytes in a single read. The same figure is
        // refused below as the length of one message, but here each element announces zero bytes
        // and is consumed at once.
        for (int i = 0; i < 0x80000; i++) mb += b({0x30, 0x00});
        r.on_input(mb);
        EXPECT_TRUE(r.input.empty());
        EXPECT_TRUE(r.detached_output.empty());
        EXPECT_FALSE(r.close_after_send);
    }
    // Five and seven length bytes, and lengths above the limit. In these cases the end of the
    // message cannot be waited for, so closing is the only way out.
    const str closing[] = {
        b({0x30, 0x85, 0, 0, 0, 0, 1}),
        b({0x30, 0x87, 0, 0, 0, 0, 0, 0, 1}),
        b({0x30, 0x84, 0xff, 0xff, 0xff, 0xff}),
        b({0x30, 0x84, 0x00, 0x10, 0x00, 0x00}),   // more than the input limit
    };
    for (const str& c : closing) {
        test_support::marked_log log(true);
        http_request r(3, false);
        // The valid message in front is answered before the bad length closes the connection, so
        // earlier work is not lost.
        r.on_input(message(b({1}), 0x42, str()) + c);
        EXPECT_EQ(answers(r).size(), 1u);
        EXPECT_TRUE(r.close_after_send);
        // The bad bytes are discarded, so they cannot be parsed and logged a second time.
        EXPECT_TRUE(r.input.empty());
        int closing_lines = 0;
        // The comparison adds 1 for each matching line, and exactly one is expected per
        // connection.
        for (const std::string& l : log.lines()) closing_lines += l.find("with a bad length, closing") != std::string::npos;
        EXPECT_EQ(closing_lines, 1);
    }
}

}  // namespace
