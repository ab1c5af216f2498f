// The order rules the link test driver checks: UpdateCID before any other
// event of a placed leg, and no command naming a leg after its DialogEND.
#include <gtest/gtest.h>

#include <string>

#include "link_order_check.h"

namespace {

using values = link_order_check::values;

values leg(const std::string& n) { return {{"Call-ID", n}}; }
values update(const std::string& old_id, const std::string& n) { return {{"Old", old_id}, {"New", n}}; }

TEST(LinkOrderCheck, UpdateCidMustComeFirst) {
    link_order_check c;
    // A placed leg whose UpdateCID comes first: no fault.
    EXPECT_EQ(c.on_event("UpdateCID", update("b1@pbx", "3")), "");
    EXPECT_EQ(c.on_event("DialogResponse", leg("3")), "");
    EXPECT_EQ(c.on_event("DialogEND", leg("3")), "");
    // The slot's next use posts a response before its UpdateCID: fault.
    EXPECT_EQ(c.on_event("DialogResponse", leg("3")), "");
    EXPECT_EQ(c.on_event("DialogHangup", leg("3")), "");
    EXPECT_EQ(c.on_event("UpdateCID", update("b2@pbx", "3")), "leg 3 posted 2 event(s) before its UpdateCID");
    // An inbound leg announces itself with GetDialogPolicy; its events need
    // no UpdateCID, and a leg that never gets one is no fault.
    EXPECT_EQ(c.on_event("GetDialogPolicy", leg("7")), "");
    EXPECT_EQ(c.on_event("DialogHangup", leg("7")), "");
    EXPECT_EQ(c.on_event("DialogEND", leg("8")), "");
    // Names that are no leg number are left alone.
    for (const char* text : {"", "-1", "512", "12a", "0007", "b1@pbx"})
        EXPECT_EQ(c.on_event("DialogResponse", leg(text)), "") << text;
    EXPECT_EQ(c.on_event("TAPI", leg("9")), "");
    EXPECT_EQ(c.on_event("UpdateCID", update("x", "9")), "");
}

TEST(LinkOrderCheck, NoCommandAfterDialogEnd) {
    link_order_check c;
    c.on_event("GetDialogState", leg("5"));
    EXPECT_EQ(c.on_command("SetDialogState", "5"), "");
    c.on_event("DialogEND", leg("5"));
    EXPECT_EQ(c.on_command("SetDialogState", "5"), "SetDialogState names leg 5 after its DialogEND");
    EXPECT_EQ(c.on_command("ConnectCalls", "5"), "ConnectCalls names leg 5 after its DialogEND");
    // A SIP Call-ID is no leg number; other legs are not affected.
    EXPECT_EQ(c.on_command("SetDialogState", "5@pbx"), "");
    EXPECT_EQ(c.on_command("SetDialogState", "6"), "");
    // The slot taken again (announced by its first event) may be named.
    c.on_event("GetDialogPolicy", leg("5"));
    EXPECT_EQ(c.on_command("SetDialogPolicy", "5"), "");
    c.on_event("DialogEND", leg("5"));
    c.on_event("UpdateCID", update("c@pbx", "5"));
    EXPECT_EQ(c.on_command("SetDialogState", "5"), "");
}

}  // namespace
