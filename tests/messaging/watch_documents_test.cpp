// Dialog-info and presence documents, buddy lists and presence lists.
#include <gtest/gtest.h>

#include "config/table.h"
#include "messaging/account_events.h"
#include "messaging/dialog_documents.h"
#include "messaging/presence_documents.h"
#include "watch_fixture.h"

using namespace watch_test;

namespace {

// Checks the XML bodies built for watchers of an account. The document and note tests pass
// hand-made dialog records straight to the builders and compare the text. The two list tests store
// a subscription row, answer it and read the queued SendNotify back, along with the index rows
// that tie each watched member to the subscription. take_notifies empties the queue, so a list
// test has to call it after each step, or the next check would also see the earlier notify.
class watch_documents_test : public watch_fixture {};

// The call runs from 40 to 41 whatever the direction says. Direction only decides which side is
// local: with "recipient" it is 41 (To), with "initiator" it is 40 (From).
dialog_record record(const char* state, const char* direction) {
    dialog_record r;
    r.state = state;
    r.direction = direction;
    r.id = "leg1@pbx";
    r.from_uri = "sip:40@localhost";
    r.to_uri = "sip:41@localhost";
    r.from_display = "Forty";
    r.to_display = "Forty-One";
    return r;
}

TEST_F(watch_documents_test, elements_by_state_and_direction) {
    EXPECT_EQ(S(dialog_info_document(1, str("sip:41@localhost"), str())),
              "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" "
              "state=\"full\" entity=\"sip:41@localhost\"></dialog-info>\r\n");
    // A "pickup" record becomes an early dialog that keeps its own id and ends in CRLF.
    EXPECT_EQ(S(dialog_record_xml(record("pickup", "recipient"))),
              "<dialog id=\"leg1@pbx\" call-id=\"leg1@pbx\" direction=\"recipient\"><state>early</state><remote>"
              "<identity display=\"Forty\">sip:40@localhost</identity><target uri=\"sip:40@localhost\"/></remote>"
              "<local><identity display=\"Forty-One\">sip:41@localhost</identity><target "
              "uri=\"sip:41@localhost\"/></local></dialog>\r\n");
    // A confirmed dialog has the fixed id "dummy"; only call-id still carries leg1@pbx. Unlike the
    // early form, it has no CRLF at the end.
    EXPECT_EQ(S(dialog_record_xml(record("on", "recipient"))),
              "<dialog id=\"dummy\" call-id=\"leg1@pbx\" direction=\"recipient\"><state>confirmed</state><remote>"
              "<identity display=\"Forty\">sip:40@localhost</identity><target uri=\"sip:40@localhost\"/></remote>"
              "<local><identity display=\"Forty-One\">sip:41@localhost</identity><target "
              "uri=\"sip:41@localhost\"/></local></dialog>");
    // Initiator: the watched account's own side (From) is local, first.
    std::string initiator = S(dialog_record_xml(record("on", "initiator")));
    EXPECT_LT(initiator.find("<local><identity display=\"Forty\">"), initiator.find("<remote>"));
    // Held: both targets say not to render.
    std::string held = S(dialog_record_xml(record("hold", "initiator")));
    EXPECT_EQ(held.find("<target uri=\"sip:40@localhost\"><param pname=\"sip.rendering\" pval=\"no\"/></target>") !=
                  std::string::npos,
              true);
    EXPECT_NE(held.find("<target uri=\"sip:41@localhost\"><param pname=\"sip.rendering\" pval=\"no\"/></target>"),
              std::string::npos);
    // These states give no element at all, rather than a dialog with some closing state.
    for (const char* none : {"off", "", "other"}) EXPECT_TRUE(dialog_record_xml(record(none, "recipient")).empty());
}

TEST_F(watch_documents_test, network_values_are_escaped_in_every_element) {
    dialog_record r = record("pickup", "recipient");
    r.from_display = "A \"<x/>& B";
    r.id = "id\"<&'";
    // Each state has its own form of the element, so escaping is checked in all three.
    for (const char* state : {"pickup", "on", "hold"}) {
        r.state = state;
        std::string x = S(dialog_record_xml(r));
        EXPECT_EQ(x.find("<x/>"), std::string::npos) << state;
        EXPECT_NE(x.find("display=\"A &quot;&lt;x/&gt;&amp; B\""), std::string::npos) << state;
        // Looks at call-id because the id attribute is "dummy" in the "on" state and would not
        // show the record's value.
        EXPECT_NE(x.find("call-id=\"id&quot;&lt;&amp;&apos;\""), std::string::npos) << state;
    }
    std::vector<dialog_record> recs{r};
    // The user part of an address goes into the presence note, as in "40/41", so it can carry
    // markup characters into the XML as well.
    recs[0].from_uri = "sip:a&b@localhost";
    std::string pidf = S(presence_document(a41, recs));
    EXPECT_EQ(pidf.find("a&b"), std::string::npos);
}

TEST_F(watch_documents_test, presence_note_in_record_order_trimmed) {
    std::vector<dialog_record> none;
    EXPECT_EQ(S(presence_note(a41, none)), "");
    EXPECT_NE(S(presence_document(a41, none)).find("<dm:note></dm:note>"), std::string::npos);
    EXPECT_NE(S(presence_document(a41, none)).find("<basic>open</basic>"), std::string::npos);
    set_extension(a41, "dnd", "true");
    // Without calls the mark stands alone, with no space before it.
    EXPECT_EQ(S(presence_note(a41, none)), "(DND)");
    std::vector<dialog_record> two{record("on", "recipient"), record("pickup", "recipient")};
    two[1].from_uri = "sip:42@localhost";
    two[1].to_uri = "sip:43@localhost";
    // Each call gives the user parts of From and To, with a space between calls and the mark last.
    // The mark belongs to the account asked about, so a42 gets the same calls without it.
    EXPECT_EQ(S(presence_note(a41, two)), "40/41 42/43 (DND)");
    EXPECT_EQ(S(presence_note(a42, two)), "40/41 42/43");
    // A call not yet set up has no addresses: empty text on both sides.
    std::vector<dialog_record> bare(1);
    EXPECT_EQ(S(presence_note(a42, bare)), "/");
}

TEST_F(watch_documents_test, buddy_list_parts_versions_and_index) {
    int sub = add_reg(a40, "dialog", "list@40");
    // dv holds the last version used. Starting from 4, the three members take 5, 6 and 7, and 7 is
    // stored back for the next notify to continue from.
    registrations.set(sub, str("dv"), str("4"), false, false);
    // The pattern fits 40 too, but three versions and three index rows leave no place for the
    // subscriber itself.
    set_extension(a40, "buddies", "4*");
    // 43 refuses 40; the others (41, 42 and a later "410") are watched.
    users.set(a43, str("dialog_subscribe"), str("99"), false, false);
    // Created last, yet listed between 41 and 42: members are ordered by name as text, not by
    // number or creation.
    add_account(d, "410");
    set_extension(a42, "display_name", "Bo \"B\" <&>");
    answer_dialog_list_subscribe(a40, sub);
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "multipart/related;boundary=break;type=\"application/dialog-info+xml\"");
    const std::string& b = sent[0].body;
    size_t p41 = b.find("version=\"5\" state=\"full\" entity=\"sip:41@localhost\"");
    size_t p410 = b.find("version=\"6\" state=\"full\" entity=\"sip:410@localhost\"");
    size_t p42 = b.find("version=\"7\" state=\"full\" entity=\"sip:42@localhost\"");
    ASSERT_NE(p41, std::string::npos);
    ASSERT_NE(p410, std::string::npos);
    ASSERT_NE(p42, std::string::npos);
    EXPECT_LT(p41, p410);
    EXPECT_LT(p410, p42);
    EXPECT_EQ(b.find("sip:43@"), std::string::npos);
    EXPECT_NE(b.find("display=\"42 (Bo &quot;B&quot; &lt;&amp;&gt;)\""), std::string::npos);
    // The closing boundary is 9 characters plus CRLF, hence 11.
    EXPECT_EQ(b.substr(b.size() - 11), "--break--\r\n");
    EXPECT_EQ(S(registrations.get(sub, str("dv"))), "7");
    EXPECT_EQ(regidx.count(str("reg"), dec(sub)), 3);

    // A member reaches the list through its index with the next version.
    add_call("connected", {a41, 0}, "<sip:41@localhost>", "<sip:0301@localhost>", "c@x");
    notify_account_watchers(a41, 0);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "list@40");
    EXPECT_NE(sent[0].body.find("version=\"8\""), std::string::npos);

    // Re-subscription rebuilds the index: a dropped member no longer reaches it.
    set_extension(a40, "buddies", "42");
    answer_dialog_list_subscribe(a40, sub);
    // Drops the answer to the re-subscription, so that the emptiness check below sees only what
    // a41 causes.
    take_notifies();
    EXPECT_EQ(regidx.count(str("reg"), dec(sub)), 1);
    // The leg has changed since the last notify, so the silence cannot come from unchanged data.
    legs.set(legs.first_row_id(), str("cid"), str("other@x"), false, false);
    notify_account_watchers(a41, 0);
    EXPECT_TRUE(take_notifies().empty());

    // Nobody matches: an empty body, still sent, no index left.
    set_extension(a40, "buddies", "");
    answer_dialog_list_subscribe(a40, sub);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(regidx.count(str("reg"), dec(sub)), 0);
}

TEST_F(watch_documents_test, presence_list_is_one_rlmi_part) {
    int sub = add_reg(a40, "presence", "plist@40");
    // Listed as 42 then 41, but the body below has 41 first. The row was stored without a dv, and
    // the list goes out as version 1.
    set_extension(a40, "presence", "42 41");
    // Here the display name stands alone, not in the "42 (name)" form of the buddy list; 42 has
    // none and falls back to its number.
    set_extension(a41, "display_name", "Ann & Co");
    answer_presence_list_subscribe(a40, sub);
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    // In multipart/related, start names the root part, so it has to equal the Content-ID in the
    // body; both use the subscriber's address.
    EXPECT_EQ(sent[0].type,
              "multipart/related;type=\"application/rlmi+xml\"; start=\"<sip:40@localhost>\"; boundary=\"break\"");
    EXPECT_EQ(sent[0].body,
              "--break\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <sip:40@localhost>\r\nContent-Type: "
              "application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?><list "
              "xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"sip:40@localhost\" version=\"1\" fullState=\"true\">"
              "<resource uri=\"sip:41@localhost\"><name>Ann &amp; Co</name></resource><resource "
              "uri=\"sip:42@localhost\"><name>42</name></resource></list>\r\n--break--\r\n");
    // One index row per listed member, filed under the presence event.
    EXPECT_EQ(regidx.count2(str("reg"), dec(sub), str("event"), str("presence")), 2);
}

}  // namespace
