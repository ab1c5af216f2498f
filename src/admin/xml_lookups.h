// The checks that the web forms make while a name is typed ("verify_agents",
// "verify_extension", "verify_service_flag" of "ajax.htm"), the two lookups
// of an account by name ("get_user_id", "get_user_type"), and the display
// name of a destination account by its type.
//
// The verify answers are small XML documents whose body carries an
// HTTP-like code (200 or 404); the dispatcher sends every one of them with
// status 200. Every inserted value is XML-escaped.
//
// Locking: the caller holds main_mutex (the tables are read). No state.
#pragma once

#include "core/str.h"

// The params answer: "<?xml version=\"1.0\"?>\r\n<params><code>..</code>
// <explanation>..</explanation></params>\r\n" (no line breaks inside), and
// its form with an <extension> element after the explanation, which names
// the missing agent.
str params_answer(int code, const str& explanation);
str params_answer_with_extension(int code, const str& explanation, const str& extension);

// Whether every blank-separated name of the list is an enabled account of
// the domain (domain id in decimal text): 200 "Ok", or 404 "Not Found"
// naming the first missing one.
str verify_agents_xml(const str& accounts, const str& domain);
// Whether the name (trimmed) is taken by an enabled account of the domain:
// 200 "Already Exists" when taken, 404 "Not Found" when free.
str verify_extension_xml(const str& name, const str& domain);
// Whether the name (trimmed) is an enabled service flag of the domain: 200
// "Ok", else 404 "Not Found".
str verify_service_flag_xml(const str& name, const str& domain);

// The `users` type / id of the account holding exactly this alias name in
// the domain, disabled or not; empty when no alias has the name. Plain text.
str account_type_by_name(const str& domain, const str& name);
str account_id_by_name(const str& domain, const str& name);

// The display name of a destination: the row of the table of the account
// type (attendants, acds, hunts, ivrnodes, srvflags, hoots: `display`;
// conferences, orbits: `name`); empty for every other type.
str destination_display_name(int row, const str& type);
