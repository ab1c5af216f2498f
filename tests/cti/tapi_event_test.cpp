// The link's TAPI event on the call-control half: only a Call-ID of a row
// of registrations reaches CTI's x-tapi actions (through the listener the
// frame's wiring adds), which answer through the server half.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "../link/link_test_util.h"
#include "config/table.h"
#include "link/dialog_events.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

using namespace link_test;

namespace {

// Everything queued so far goes through the call-control dispatcher.
void deliver() {
    for (const std::string& e : take_ctrl_queue()) dispatch_ctrl_soap(B(e));
}

class DialogEvents : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        clear_queues();
    }
    void TearDown() override { clear_queues(); }
};

}  // namespace

TEST_F(DialogEvents, TapiOnlyForAKnownRegistration) {
    int row = registrations.create_row(false);
    registrations.set(row, str("callid"), str("sub-1@phone"), false, false);
    registrations.set(row, str("event"), str("x-tapi"), false, false);
    registrations.set(row, str("fuser"), str("7"), false, false);
    link_test::take_srv_queue();
    ctrl_tapi(str("sub-1@phone"), str("Action: CloseCall\r\nLine: 5\r\n"));
    ctrl_tapi(str("other@phone"), str("Action: CloseCall\r\nLine: 6\r\n"));
    deliver();
    int closed = 0;
    for (const std::string& e : link_test::take_srv_queue()) {
        closed += (int)(e.find("LINE_CLOSE") != std::string::npos && e.find("sub-1@phone") != std::string::npos);
        EXPECT_EQ(e.find("Line: 6"), std::string::npos) << e;
    }
    EXPECT_EQ(closed, 1);
    registrations.delete_row(row);
}
