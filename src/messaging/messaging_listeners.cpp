/*
 * Defines the objects through which messaging notifies or asks the services above it. constinit
 * has them ready before any run-time initializer, so start-up code elsewhere can use them in any
 * order. The three installed objects carry a lambda, so calling them needs no check for emptiness.
 */
#include "messaging/messaging_listeners.h"

constinit listeners<void(int account)> account_callback_due;
constinit listeners<void(int account, int queue)> agent_login_pressed;
constinit listeners<void(int account, int queue)> agent_logout_pressed;
constinit installed<void(str& out, int domain, int queue)> acd_directory_source{[](str&, int, int) {}};

constinit listeners<void(int account)> page_recorded;
constinit listeners<void(int account, const str& from, const str& to, const str& number, int seconds)>
    cell_mwi_call_due;
constinit listeners<void(int cobj, int leg, const str& uri)> external_voicemail_call;

constinit installed<str(int account, const str& number, bool personal)> click_to_dial_link_source{
    [](int, const str&, bool) { return str(); }};
constinit installed<void(int queue, email_variables& result, bool previous_day, bool call_rows)>
    acd_statistics_source{[](int, email_variables&, bool, bool) {}};
constinit listeners<void(int cdre_row)> extension_cdr_email_due;
