// What config tells the subsystems above it when its rows and settings
// change, and the few answers it needs from them (core/listeners.h). The
// frame adds the consumers at start-up (frame/wiring.cpp); until then every
// event goes nowhere and every installed function gives its default, which
// is what config's own unit tests run with.
//
// Every notify runs on the caller's thread with main_mutex held (the codec
// preference: also srv_run_mutex), in the place where the change happens,
// so the consumers see the rows as the change left them.
#pragma once

#include "core/listeners.h"
#include "core/str.h"
#include "core/time.h"

struct register_request;

// --- accounts and domains ---------------------------------------------------

// A trunk of a domain whose accounts or numbers changed: its registrations
// are set up again.
extern listeners<void(int trunk)> domain_trunk_touched;
// The accounts of a domain were created, deleted or renamed: the button
// keys that name them are bound again.
extern listeners<void(int domain)> domain_accounts_changed;
// A button profile whose account or domain is being deleted.
extern listeners<void(int profile)> button_profile_orphaned;
// A conference schedule whose conference account is being deleted.
extern listeners<void(int schedule)> conference_schedule_orphaned;
// The account's wake-up time changed from old_time to new_time (either may
// be empty): the pending wake-up call goes, a new one is scheduled.
extern listeners<void(int account, const str& old_time, const str& new_time)> wakeup_changed;
// The star-code cells of a new or completed domain get their factory
// values; true when any was written. Default: none written.
extern installed<bool(int domain)> fill_star_codes;

// --- extension settings ------------------------------------------------------

// "agent_login" written, or a feature-event body logging the agent in or
// out: the account logs in to (true) or out of all its agent groups.
extern listeners<void(int account, bool login)> agent_login_set;
// A forwarding column (cfa, cfb, cfn, cfn_timeout) or dnd took a new value.
extern listeners<void(int account, const str& column, const str& value)> extension_presence_changed;
// vm_indicator changed: the message-waiting indication is sent again.
extern listeners<void(int account)> message_indicator_changed;
// The extension's status e-mail is due: its call forwarding on no answer
// changed, or a registration changed and log_register asks for a mail.
extern listeners<void(int account)> extension_status_mail_due;

// --- registrations -----------------------------------------------------------

// A new registrations row: key is the event package ("" for a contact,
// "message-summary", "dialog", "presence", "as-feature-event").
extern listeners<void(const register_request& r, const str& key, int from_account, int to_account, int row)>
    subscription_created;
// A device (a contact, not a subscription) of the account registered
// (true) or went (false).
extern listeners<void(int account, bool added)> device_registration_changed;
// The account's registration state changed: the web clients that watch it
// get the new state.
extern listeners<void(int account)> registration_state_changed;
// Rows were added to the registrations table: all rows, and those without
// an event (contacts).
extern listeners<void(timestamp time, int all, int without_event)> registration_count_changed;
// A registration changed and the account's log_register asks for the
// administrators' e-mail: the text says what happened.
extern listeners<void(int account, const str& text)> registration_mail_to_admin;
// The SIP half's commands about a registration (RegisterResponse,
// SetRegisterPolicy, SetPassword). Default: nothing sent.
extern installed<void(const str& call_id, unsigned cseq, int code, const str& reason, int expires)>
    send_register_response;
extern installed<void(bool found, const str& call_id, const str& trusted, const str& realm, const str& username,
                      const str& password, const str& challenge_refresh)>
    send_register_policy;
extern installed<void(const str& call_id, const str& password)> send_registration_password;

// --- settings and configuration files ---------------------------------------

// Setting codec_preference changed; notified with srv_run_mutex held.
extern listeners<void()> codec_preference_changed;
// An XML configuration document to apply (the default configuration).
// Default: nothing applied.
extern installed<void(const str& document)> apply_xml_configuration;
// A restored configuration takes effect: the exchange starts again in
// place. Default: nothing happens.
extern installed<void()> restart_after_restore;
