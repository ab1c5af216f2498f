// Tests of the CSTA requests carried in SOAP: device completion, the SOAP
// answers byte for byte, the call-control effects and the own-account rule
// of a user's session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "calls/call_objects.h"
#include "config/lookup.h"
#include "config/table.h"
#include "csta_fixture.h"
#include "cti/soap_requests.h"

namespace {

// Runs the SOAP handlers directly, without a connection, and compares their answers as exact text.
// Each test passes request XML through run(), which collects the status, reason and answer, and
// then looks at the settings, calls and legs the handler should have changed or left alone. The
// expected documents are built from a common head and tail, with fault() for the error form. The
// fixture supplies accounts in one domain, and helpers add calls or a registered phone where a
// test needs them. A last argument to the handler limits it to one account, which the final test
// uses.
std::string S(const str& s) { return s.to_string(); }

const std::string head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope\" "
    "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><SOAP-ENV:Body>";
// The line break after the envelope is part of the answer, so the comparisons fail without it.
const std::string tail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// Builds the complete error document for one error value. Only that value differs between errors,
// so a test can check the whole answer by naming it.
std::string fault(const std::string& value) {
    return head +
           "<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA Error"
           "</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode xmlns:csta=\"http://www.ecma-international."
           "org/standards/ecma-323/csta/ed4\"><csta:operation>" +
           value + "</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>" + tail;
}

// The arguments are the request content, the account the caller is limited to, and then the
// status, reason and answer that the handler fills in.
typedef void (*handler)(const str&, int, int&, str&, str&);

struct result {
    // Starts at 0 so that a handler that forgets to set a status matches neither 200 nor 500.
    int status = 0;
    std::string reason, answer;
};

class csta_soap : public cti_test {
protected:
    void SetUp() override {
        // The base class has to run first because it sets up the domain d that the next lines use.
        cti_test::SetUp();
        link_test::clear_queues();
        // A device given without a domain is completed with "localhost" in the call tests. The
        // alias makes that name lead to the test domain.
        add_domain_alias(d, "localhost");
        a42 = add_account(d, "42");
    }
    void TearDown() override {
        link_test::clear_queues();
        cti_test::TearDown();
    }
    // By default the handler may act for any account. Passing an account id instead restricts it
    // to that account, as for a user's own session.
    result run(handler h, const std::string& content, int only = csta_soap_any_account) {
        result r;
        str reason, answer;
        h(str::from(content), only, r.status, reason, answer);
        r.reason = S(reason);
        r.answer = S(answer);
        return r;
    }
    // Builds a connected call with one connected leg per pair of leg id and account, and returns
    // the row of the call. The order matters: the first party becomes the leg that the call itself
    // points to, and the transfer test relies on the order of the others.
    int add_call(const std::vector<std::pair<const char*, int>>& parties) {
        int call = cobjs.create_row(false);
        cobjs.set(call, str("domain"), dec(d), false, false);
        cobjs.set(call, str("state"), str("connected"), false, false);
        bool first = true;
        for (const auto& p : parties) {
            int l = leg_create(first, str(p.first), str(p.first) + str("@host"), str(), str(), call, false);
            legs.set(l, str("ext"), dec(p.second), false, false);
            legs.set(l, str("state"), str("connected"), false, false);
            if (first) cobjs.set(call, str("leg"), dec(l), false, false);
            first = false;
        }
        return call;
    }
    // Gives the account a registered contact, so that a call to its device has somewhere to go.
    void add_phone(int account) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        registrations.set(r, str("contact"), str("sip:40@192.0.2.1"), false, false);
    }
    int leg(const char* id) { return legs.find(str("id"), str(id)); }
    // A leg counts as ended when its row is gone or still exists in the state "terminated". Row 0
    // means not found, so a mistyped leg id would also count as ended.
    bool ended(const char* id) { return leg(id) == 0 || S(legs.get(leg(id), str("state"))) == "terminated"; }
    int a42 = 0;
};

TEST_F(csta_soap, device_features_complete_the_device_and_answer_soap_documents) {
    result r = run(csta_soap_set_dnd, "<device>40</device><doNotDisturbOn>true</doNotDisturbOn>");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "Ok");
    EXPECT_EQ(r.answer, head + "<csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse>" + tail);
    EXPECT_EQ(S(get_extension_setting(a40, str("dnd"))), "true");
    // The prefixed tag and the full address reach the same account as the bare "40" above, so the
    // value just set is read back.
    r = run(csta_soap_get_dnd, "<csta:device>40@example.org</csta:device>");
    EXPECT_EQ(r.answer, head +
                            "<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>true</csta:doNotDisturbOn>"
                            "</csta:GetDoNotDisturbResponse>" +
                            tail);

    // Without any forwarding set, the list still holds one item, which carries the status false
    // and no type or number.
    r = run(csta_soap_get_forwarding, "<device>41</device>");
    EXPECT_EQ(r.answer, head +
                            "<csta:GetForwardingResponse><csta:forwardingList><csta:forwardListItem><csta:"
                            "forwardStatus>false</csta:forwardStatus></csta:forwardListItem></csta:forwardingList>"
                            "</csta:GetForwardingResponse>" +
                            tail);
    // The number is unescaped on input and escaped again in the answer, so "a&lt;b" comes back
    // unchanged. The ring count does not: 3 is sent and 4 is read back.
    r = run(csta_soap_set_forwarding, "<device>41</device><forwardingType>forwardNoAns</forwardingType>"
                                      "<activateForward>true</activateForward><forwardDN>a&lt;b</forwardDN>"
                                      "<ringCount>3</ringCount>");
    EXPECT_EQ(r.answer, head + "<csta:SetForwardingResponse></csta:SetForwardingResponse>" + tail);
    r = run(csta_soap_get_forwarding, "<device>41</device>");
    EXPECT_EQ(r.answer, head +
                            "<csta:GetForwardingResponse><csta:forwardingList><csta:forwardListItem><csta:"
                            "forwardingType>forwardNoAns</csta:forwardingType><csta:forwardStatus>true</csta:"
                            "forwardStatus><csta:forwardDN>a&lt;b</csta:forwardDN><csta:ringCount>4</csta:ringCount>"
                            "</csta:forwardListItem></csta:forwardingList></csta:GetForwardingResponse>" +
                            tail);
    // A huge ring count is clamped, never overflowed.
    r = run(csta_soap_set_forwarding, "<device>41</device><forwardingType>forwardNoAns</forwardingType>"
                                      "<activateForward>true</activateForward><forwardDN>9</forwardDN>"
                                      "<ringCount>999999999</ringCount>");
    EXPECT_EQ(r.status, 200);
}

TEST_F(csta_soap, device_feature_failures_carry_the_value_as_reason) {
    const struct {
        handler h;
        const char* content;
        // For these handlers the error value is also the reason text. The call handlers below send
        // "Internal Server Error" as the reason and give the value only in the document.
        const char* value;
    } cases[] = {
        {csta_soap_set_dnd, "<device>99</device><doNotDisturbOn>true</doNotDisturbOn>", "invalidDeviceID"},
        {csta_soap_get_dnd, "<device>a@b@c</device>", "invalidDeviceID"},
        {csta_soap_get_forwarding, "", "invalidDeviceID"},
        {csta_soap_set_forwarding, "<device>40</device><forwardingType>forwardAll</forwardingType>",
         "invalidForwardingType"},
    };
    for (const auto& c : cases) {
        result r = run(c.h, c.content);
        EXPECT_EQ(r.status, 500) << c.content;
        EXPECT_EQ(r.reason, c.value) << c.content;
        EXPECT_EQ(r.answer, fault(c.value)) << c.content;
    }
    // The refused forwarding type must leave nothing behind in the settings.
    EXPECT_EQ(S(get_extension_setting(a40, str("cfa"))), "");
}

TEST_F(csta_soap, make_call_completes_device_and_number) {
    add_phone(a40);
    const struct {
        const char* content;
        const char* device;
        const char* purpose;
        const char* dialled;
    } cases[] = {
        {"<callingDevice>40</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber>"
         "<autoOriginate>DoNotPrompt</autoOriginate>",
         "40@localhost", "c2d2", "<sip:42@example.org>"},
        {"<callingDevice>40@example.org</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber>",
         "40@example.org", "c2d", "<sip:42@example.org@example.org>"},
        // An empty number with a domain part becomes "@domain": the call starts.
        {"<callingDevice>40@example.org</callingDevice><autoOriginate>doNotPrompt</autoOriginate>",
         "40@example.org", "c2d2", "<sip:@example.org@example.org>"},
    };
    for (const auto& c : cases) {
        // Row ids grow, so a higher last id after the request shows that a call was created and
        // also tells which row it is.
        int before = cobjs.last_row_id();
        result r = run(csta_soap_make_call, c.content);
        EXPECT_EQ(r.status, 200) << c.content;
        // The call id is not known beforehand, so the answer is checked in two pieces around it.
        // rfind with position 0 tests whether the text starts with the given string.
        EXPECT_EQ(r.answer.rfind(head + "<csta:MakeCallResponse><csta:callingDevice><csta:callID>", 0), 0u)
            << r.answer;
        EXPECT_NE(r.answer.find(std::string("</csta:callID><csta:deviceID>") + c.device +
                                "</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>" + tail),
                  std::string::npos)
            << r.answer;
        ASSERT_GT(cobjs.last_row_id(), before) << c.content;
        // "c2d2" is expected when autoOriginate asks for no prompt, with a capital or a small
        // first letter, and "c2d" when the element is absent.
        EXPECT_EQ(S(cobjs.get(cobjs.last_row_id(), str("is"))), c.purpose) << c.content;
        EXPECT_EQ(S(cobjs.get(cobjs.last_row_id(), str("from"))).rfind(c.dialled, 0), 0u)
            << S(cobjs.get(cobjs.last_row_id(), str("from")));
    }
    // Here the missing number is an error, unlike in the last case above, because the bare device
    // has no domain part to fill it. An unknown calling device gets the same error value.
    for (const char* bad : {"<callingDevice>40</callingDevice>", "<callingDevice>99</callingDevice>"
                                                                 "<calledDirectoryNumber>1</calledDirectoryNumber>"}) {
        int before = cobjs.last_row_id();
        result r = run(csta_soap_make_call, bad);
        EXPECT_EQ(r.status, 500) << bad;
        EXPECT_EQ(r.reason, "Internal Server Error");
        EXPECT_EQ(r.answer, fault("invalidCalledDeviceID"));
        EXPECT_EQ(cobjs.last_row_id(), before);
    }
}

TEST_F(csta_soap, transfer_keeps_the_last_other_leg_and_answers_its_id) {
    // Account 40 transfers the call, which leaves two candidates, t2 and t<3. The later one
    // survives. Its id contains "<" to show that ids are escaped in the answer.
    int call = add_call({{"t1", a40}, {"t2", a41}, {"t<3", a42}});
    result r = run(csta_soap_transfer_call, "<callID>t1</callID><deviceID>40</deviceID><domain>example.org</domain>"
                                            "<transferredTo>55</transferredTo>");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.answer, head +
                            "<csta:TransferCallResponse><csta:transferredCall>t&lt;3</csta:transferredCall>"
                            "</csta:TransferCallResponse>" +
                            tail);
    // The call must now point to the surviving leg, since the leg it pointed to before has ended.
    EXPECT_EQ(S(cobjs.get(call, str("leg"))), S(dec(leg("t<3"))));
    EXPECT_TRUE(ended("t1"));
    EXPECT_TRUE(ended("t2"));

    // A call with one leg has nobody left to transfer once the device's own leg is taken away, so
    // even the complete request in the last row fails. The first row fails earlier, as its device
    // has neither a domain part nor a domain element.
    add_call({{"s1", a40}});
    const struct {
        const char* content;
        const char* value;
    } cases[] = {
        {"<callID>s1</callID><deviceID>40</deviceID><transferredTo>55</transferredTo>", "invalidCallID"},
        {"<callID>nope</callID><deviceID>40@example.org</deviceID><transferredTo>55</transferredTo>",
         "invalidCallID"},
        {"<callID>s1</callID><deviceID>40@example.org</deviceID>", "invalidCalledDeviceID"},
        {"<callID>s1</callID><deviceID>40@example.org</deviceID><transferredTo>55</transferredTo>",
         "invalidCalledDeviceID"},
    };
    for (const auto& c : cases) {
        result r2 = run(csta_soap_transfer_call, c.content);
        EXPECT_EQ(r2.status, 500) << c.content;
        EXPECT_EQ(r2.reason, "Internal Server Error");
        EXPECT_EQ(r2.answer, fault(c.value)) << c.content;
        // A failed transfer must not cost the caller the existing call, so the leg is checked
        // after each case.
        EXPECT_FALSE(ended("s1"));
    }
}

TEST_F(csta_soap, clear_call_ends_every_leg_and_pickup_dials_the_code) {
    add_call({{"c1", a40}, {"c2", a41}});
    result r = run(csta_soap_clear_call, "<callToBeCleared>nope</callToBeCleared>");
    EXPECT_EQ(r.answer, fault("invalidConnectionIdentifier"));
    EXPECT_FALSE(ended("c1"));
    // Any leg id identifies the call: c2 is the second party, yet both legs end.
    r = run(csta_soap_clear_call, "<callToBeCleared>c2</callToBeCleared>");
    EXPECT_EQ(r.answer, head + "<csta:ClearCallResponse></csta:ClearCallResponse>" + tail);
    EXPECT_TRUE(ended("c1"));
    EXPECT_TRUE(ended("c2"));

    add_phone(a40);
    domains.set(d, str("code_pickup"), str("*87"), false, false);
    int before = cobjs.last_row_id();
    // The number dialled is the domain's pickup code followed by the ringing user, so "*87" and
    // "41" give "*8741". The id in callToBePickedUp belongs to no call here and does not stop the
    // request.
    r = run(csta_soap_directed_pickup, "<requestingDevice>40@example.org</requestingDevice><ringingUser>41"
                                       "</ringingUser><callToBePickedUp>x</callToBePickedUp>");
    EXPECT_EQ(r.answer, head + "<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>" + tail);
    ASSERT_GT(cobjs.last_row_id(), before);
    EXPECT_EQ(S(cobjs.get(cobjs.last_row_id(), str("is"))), "c2d2");
    EXPECT_NE(S(cobjs.get(cobjs.last_row_id(), str("from"))).find("*8741@"), std::string::npos)
        << S(cobjs.get(cobjs.last_row_id(), str("from")));
    // Not completed: a device without domain is no account.
    r = run(csta_soap_directed_pickup, "<requestingDevice>40</requestingDevice><ringingUser>41</ringingUser>");
    EXPECT_EQ(r.answer, fault("invalidCalledDeviceID"));
}

TEST_F(csta_soap, a_users_session_acts_on_its_own_account_only) {
    // Account 40 has no leg in the first call and one in the second, which makes the first foreign
    // to it and the second its own.
    add_call({{"o1", a41}, {"o2", a42}});
    add_call({{"m1", a40}, {"m2", a41}});
    const struct {
        handler h;
        const char* content;
        const char* reason;
    } refused[] = {
        {csta_soap_set_dnd, "<device>41</device><doNotDisturbOn>true</doNotDisturbOn>",
         "privilegeViolationOnSpecifiedDevice"},
        {csta_soap_make_call, "<callingDevice>41</callingDevice><calledDirectoryNumber>1</calledDirectoryNumber>"
                              "<autoOriginate>doNotPrompt</autoOriginate>",
         "Internal Server Error"},
        {csta_soap_directed_pickup, "<requestingDevice>41@example.org</requestingDevice><ringingUser>2"
                                    "</ringingUser>",
         "Internal Server Error"},
        {csta_soap_clear_call, "<callToBeCleared>o1</callToBeCleared>", "Internal Server Error"},
        {csta_soap_transfer_call, "<callID>o1</callID><deviceID>40@example.org</deviceID><transferredTo>5"
                                  "</transferredTo>",
         "Internal Server Error"},
    };
    int before = cobjs.last_row_id();
    for (const auto& c : refused) {
        result r = run(c.h, c.content, a40);
        EXPECT_EQ(r.status, 500) << c.content;
        EXPECT_EQ(r.reason, c.reason) << c.content;
        EXPECT_EQ(r.answer, fault("privilegeViolationOnSpecifiedDevice")) << c.content;
    }
    // A refusal has to come before any effect: no new call, no ended leg and no changed setting.
    EXPECT_EQ(cobjs.last_row_id(), before);
    EXPECT_FALSE(ended("o1"));
    EXPECT_EQ(S(get_extension_setting(a41, str("dnd"))), "");
    // Its own account and a call it is in are fine.
    EXPECT_EQ(run(csta_soap_get_dnd, "<device>40</device>", a40).status, 200);
    // The leg m2 belongs to account 41, but account 40 takes part in the same call through m1, and
    // that is enough to clear it.
    EXPECT_EQ(run(csta_soap_clear_call, "<callToBeCleared>m2</callToBeCleared>", a40).status, 200);
    EXPECT_TRUE(ended("m1"));
}

}  // namespace
