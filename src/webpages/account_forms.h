// The account forms of the domain and user pages: saving the account page
// with its sound and picture uploads, creating accounts from the account
// forms, and the small actions (registrations cleared or added by hand,
// the welcome e-mail, a check-sync, a voicemail message deleted, an agent
// queue chosen), plus the speed-dial uniqueness of the address book.
//
// Most act on the session account (page variable "id") and only when it
// belongs to the session's domain (page variable "domain"): an id taken
// from a form or a query never reaches another domain's account.
//
// Caller holds main_mutex (the web connection's thread). The form handler
// has checked the rights each key needs.
#pragma once

#include "webpages/form_handler.h"

// An account field that needs more than a table write; true when it took
// the field (the caller then writes nothing). Rights are the session's.
bool apply_special_account_field(int rights, const str& table_name, int account, int row, const str& column,
                                 const str& value);

// "editaccount": the session account's form.
void save_account_form(http_session& session, const form_fields& form);
// "addacc": accounts from the account forms, the import of "csv" and the
// update of "csv1"; many accounts at once run under one bulk guard.
void add_accounts_form(http_session& session, const form_fields& form);

// "editfiles": each field named "personal" + N (a digit 1 to 9), "name" or
// "ringback" holding a valid WAV file becomes that recording of the
// session account (an extension); other fields are ignored.
void store_account_audio_files(http_session& session, const form_fields& form);
// "deletewav": the session extension's recording of that name goes.
void delete_account_audio_file(http_session& session, const str& name);

// The small actions on the session account.
void clear_account_registrations(http_session& session);    // "clearreg"
void send_account_welcome(http_session& session);           // "welcome"
// "checksync": to one registration of the session account (a registration of
// another account is ignored).
void send_account_check_sync(http_session& session, const str& registration);
void delete_account_message(http_session& session, const str& message);        // "msgdel"
void choose_agent_queue(http_session& session, const str& queue);              // "sq"

// "addreg": a fixed registration of the session account; event "dialog"
// for an http or https contact. A session below domain administrator may
// not point the exchange at its own machine or a private network.
void add_registration_form(http_session& session, const str& contact, const str& event);
// The event "addreg" passes for a contact: "dialog" for http(s), else "".
str registration_event_of_contact(const str& contact);

// Keeps a speed-dial number unique within the domain: other adrbook rows of
// the domain with that number lose it (logged).
void clear_duplicate_speed_dial(const str& domain, int entry, const str& speed);
