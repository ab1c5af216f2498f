// A leg's receive statistics and its RTCP-XR state (loss and duplicate
// runs, receipt times, summary and VoIP metrics).
//
// Used under srv_run_mutex like the leg that holds it.
#pragma once

struct rtcp_statistics {
    // Back to the state of a new call.
    void reset();
};
