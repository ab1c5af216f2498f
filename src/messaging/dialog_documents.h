// Dialog-info documents (the "dialog" event package) of one account, the
// first answer to a buddy-list subscription, and the search of the
// extensions an account watches.
//
// Every value taken from a call or an account (names, URIs, Call-IDs) is
// XML-escaped: a caller's display name or Call-ID must never add markup to
// another phone's document.
//
// Caller holds main_mutex.
#pragma once

#include <map>

#include "core/str.h"
#include "messaging/dialog_records.h"

// A full-state document of version v for the entity with the given
// dialog elements.
str dialog_info_document(int version, const str& entity, const str& body);
// The element of one record: confirmed for "on" and "hold", early for
// "pickup", empty otherwise.
str dialog_record_xml(const dialog_record& record);
str dialog_element_xml(const dialog_record& record, bool on_hold);
// An identity and target pair; a held one tells the phone not to render the
// target's media ("sip.rendering" "no").
str dialog_identity_xml(const str& uri_text, const str& display, bool on_hold);

// Name -> account of the domain's extensions that match the subscriber's
// patterns in the extensions column and allow it to watch them, byte-wise
// by name.
void collect_watched_extensions(int domain, int subscriber, const str& column, std::map<str, int>& out);
// One regidx row: the watched account reaches the list subscription.
void add_watch_index(int account, const str& registration, const str& event);
// regidx rows of the subscription removed (a list is rebuilt at each
// subscription).
void drop_watch_index(int registration);
