// What messaging tells the services above it (voice, groups, trunkcalls)
// and the few answers it needs from them (core/listeners.h). The frame adds
// the consumers at start-up (frame/wiring.cpp, install_listeners); until
// then every event goes nowhere and every installed function gives its
// default.
//
// Every notify runs on the caller's thread with main_mutex held, where the
// direct call used to be, so the consumers see the rows as messaging left
// them.
#pragma once

#include <map>

#include "core/listeners.h"
#include "core/str.h"
#include "messaging/email_templates.h"

// --- accounts and phone buttons ----------------------------------------------

// The account has no call now and may be called back: it just ended its
// last call, turned do-not-disturb off or logged in as an agent from a
// button. The automatic callbacks waiting for it start (voice).
extern constinit listeners<void(int account)> account_callback_due;
// A button press logs the agent into the queue, or into every agent group
// of its domain for queue 0 (groups).
extern constinit listeners<void(int account, int queue)> agent_login_pressed;
// A button press logs the agent out of the queue, or out of every agent
// group of its domain for queue 0 (groups).
extern constinit listeners<void(int account, int queue)> agent_logout_pressed;
// The document the instant-message watchers of an agent group (queue: its
// account) are sent: its current calls (groups' acd_phone_directory_xml).
// Default: nothing written, an empty document.
extern constinit installed<void(str& out, int domain, int queue)> acd_directory_source;

// --- mailbox -----------------------------------------------------------------

// A page (a messages row of type "page") was recorded for the group
// account: its delivery starts unless one is running (groups).
extern constinit listeners<void(int account)> page_recorded;
// The message-waiting callback to a cell phone: the exchange calls the
// number (sip URI in to) for the account as a "caller" call object (groups),
// from its own address, ringing for at most seconds.
extern constinit listeners<void(int account, const str& from, const str& to, const str& number, int seconds)>
    cell_mwi_call_due;
// The mailbox hands its call object (and leg) to an external call to the
// external voicemail's URI (trunkcalls); the call object's type is set
// before.
extern constinit listeners<void(int cobj, int leg, const str& uri)> external_voicemail_call;

// --- e-mail ------------------------------------------------------------------

// The link of a number in an e-mail that starts a click-to-dial call for
// the account (groups' click_to_dial_url). Default: empty, no link target.
extern constinit installed<str(int account, const str& number, bool personal)> click_to_dial_link_source;
// The statistics variables of the agent group's e-mail (groups'
// acd_compute_statistics). Default: none filled.
extern constinit installed<void(int queue, email_variables& result, bool previous_day, bool call_rows)>
    acd_statistics_source;
// The e-mail of the extension's call record (the cdre row) is asked for
// (trunkcalls' send_extension_cdr_email).
extern constinit listeners<void(int cdre_row)> extension_cdr_email_due;
