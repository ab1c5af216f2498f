// The SOAP bodies posted to application servers, byte for byte: the
// children in the order the servers read (not the argument order), empty
// optional children left out, numbers written as given, texts escaped.
#include "core/soap_notifications.h"

#include <gtest/gtest.h>

#include <string>

#include "core/soap_envelope.h"
#include "core/xml.h"

namespace {

std::string wrapped(const std::string& body) {
    return soap_envelope_start.to_string() + "<env:Body>" + body + "</env:Body>" + soap_envelope_end.to_string();
}

TEST(SoapNotifications, BodiesInWireOrder) {
    struct {
        const char* name;
        str text;
        std::string body;
    } cases[] = {
        {"ivr input", soap_body_ivr_input(str("c<1"), str("1&2"), str("\"A\" <sip:1@h>"), str("t"), str("192.0.2.1")),
         "<sns:IVRInput><CallID>c&lt;1</CallID><Output>1&amp;2</Output><From>&quot;A&quot; &lt;sip:1@h&gt;</From>"
         "<To>t</To><IpAdr>192.0.2.1</IpAdr></sns:IVRInput>"},
        {"login", soap_body_calling_card_login(str("c"), str("7"), str("a@h"), str("f"), str("t")),
         "<sns:CallingCardLogin><CallID>c</CallID><UniqueID>7</UniqueID><Account>a@h</Account><From>f</From>"
         "<To>t</To></sns:CallingCardLogin>"},
        {"credit, destination given before from and to",
         soap_body_calling_card_credit(str("c"), str("7"), str("a@h"), str("9785550100"), str("f"), str("t"),
                                       str(), str("p2"), str()),
         "<sns:CallingCardCredit><CallID>c</CallID><UniqueID>7</UniqueID><Account>a@h</Account><From>f</From>"
         "<To>t</To><Destination>9785550100</Destination><Parameter2>p2</Parameter2></sns:CallingCardCredit>"},
        {"cdr with its duration as given",
         soap_body_calling_card_cdr(str("c"), str("7"), str("9785550100"), str("f<"), str("t"), str("65")),
         "<sns:CallingCardCDR><CallID>c</CallID><UniqueID>7</UniqueID><From>f&lt;</From><To>t</To>"
         "<Destination>9785550100</Destination><Duration>65</Duration></sns:CallingCardCDR>"},
        {"cdr without duration",
         soap_body_calling_card_cdr(str("c"), str("7"), str("9"), str("f"), str("t"), str()),
         "<sns:CallingCardCDR><CallID>c</CallID><UniqueID>7</UniqueID><From>f</From><To>t</To>"
         "<Destination>9</Destination></sns:CallingCardCDR>"},
        {"agent available, queue and agent after from and to",
         soap_body_acd_available(str("c"), str("sip:800@h"), str("201"), str("f"), str("t&")),
         "<sns:ACDAvailable><CallID>c</CallID><From>f</From><To>t&amp;</To><Queue>sip:800@h</Queue>"
         "<Agent>201</Agent></sns:ACDAvailable>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text.to_string(), wrapped(c.body)) << c.name;
}

TEST(SoapNotifications, AcdWelcomeOptionalChildrenAndDuration) {
    acd_call_info call;
    call.call_id = str("id@h");
    call.from = str("<sip:1@h>");
    call.to = str("sip:800@h");
    call.state = str("waiting");
    call.duration = 0;
    EXPECT_EQ(soap_body_acd_welcome(str("sip:800@h"), call).to_string(),
              wrapped("<sns:ACDWelcome><Queue>sip:800@h</Queue><Element><CallID>id@h</CallID>"
                      "<From>&lt;sip:1@h&gt;</From><To>sip:800@h</To><Duration>0</Duration><State>waiting</State>"
                      "</Element></sns:ACDWelcome>"));
    call.state = str("terminated");
    call.duration = 3725;
    call.extension = str("201@h");
    call.agent = str("O'Neil");
    call.reason = str("hw");
    EXPECT_EQ(soap_body_acd_welcome(str("sip:800@h"), call).to_string(),
              wrapped("<sns:ACDWelcome><Queue>sip:800@h</Queue><Element><CallID>id@h</CallID>"
                      "<From>&lt;sip:1@h&gt;</From><To>sip:800@h</To><Duration>3725</Duration>"
                      "<State>terminated</State><Extension>201@h</Extension><Agent>O&apos;Neil</Agent>"
                      "<Reason>hw</Reason></Element></sns:ACDWelcome>"));
    // Every body is well-formed XML for the server's parser.
    xml_node root = xml_node::parse(soap_body_acd_welcome(str("q"), call), true);
    EXPECT_EQ(root.name().to_string(), "env:Envelope");
}

}  // namespace
