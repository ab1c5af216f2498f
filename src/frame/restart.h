// The configuration load, the in-place restart of the call-control half,
// and the start-up steps that bring the stored configuration to life: the
// revival of registrations and the access list, the table of certificates,
// the address book and the first domain.
//
// load_configuration runs once at start-up on the main thread before the
// worker threads exist, and again inside restart_system, which runs on the
// caller's thread with main_mutex held (a configuration restore). The other
// start-up steps run on the main thread at start-up only.
#pragma once

#include "core/str.h"

// Settings (defaults, then the settings file), the tables from their
// directories, the log settings from the store; empties legs and cobjs
// (freeing their CO lines); then, with frame_active set, the
// database sanity check, restore_runtime_state and the account-alias index.
void load_configuration();

// Set by the process frame before its first configuration load. Only then
// does a load repair the database (sanity check, revived run-time state,
// alias index) and a restart reopen the listening ports: tests of the
// storage alone leave it off, so they see the tables exactly as written and
// never bind the exchange's ports.
extern bool frame_active;

// Stored registrations keep their remaining lifetime (expired ones go),
// regidx is emptied, every extension's avail is cleared and the access list
// enters the SIP server's black and white lists.
void restore_runtime_state();

// Drops every call of both halves, loads the configuration again, reopens
// the web and SIP ports whose settings changed (frame_active), sends the "Restart" e-mail
// and logs "Restart". Never fails.
void restart_system();

// Fills the certificate store from table certificates; rows without a name
// are deleted; an empty table first receives the built-in CA certificate
// for the role "server" (never "client": every installation holds the
// built-in key). The issuers of the "client" entries become
// tls_distinguished_names.
void load_certificate_table();

// Every address-book entry's number becomes the canonical form of its
// display_number in the entry's domain.
void normalize_address_book();

// Creates a first domain when table domains is empty.
void ensure_default_domain();

// With an address: loads a configuration from it (HTTP client). Without one:
// restores the default configuration ("--default"), or creates the domain
// "localhost" when there is no default configuration or it brought no
// domain.
void create_initial_configuration(const str& address);
