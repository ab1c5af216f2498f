// The XML answers of the web interface's "ajax.htm" requests of the web
// pages (the web console's and operator panel's state answers are in
// admin/web_client_state.h and admin/operator_panel.h, the long polls of
// the pages in admin/xml_polls.h, the agent-group panels in
// admin/acd_answers.h).
//
// Locking: every operation is called with main_mutex held.
#pragma once

// How long a long poll waits at most (120000 ms; tests shorten it). The
// state answers (admin/web_client_state.h, admin/operator_panel.h) wait
// by it too.
// Defined in admin/xml_polls.cpp.
extern int ajax_poll_wait_ms;
