// The SOAP registration queries: CountRegistrations (device registrations
// of one account, one domain or the whole system) and GetRegistrations
// (every registrations row of one account, subscriptions included). They
// read the table as it stands, expired rows included, and change nothing.
// Every text from a row is escaped in the answer.
//
// Locking: called with main_mutex held.
#pragma once

#include "core/str.h"

str soap_api_count_registrations(const str& content);
str soap_api_get_registrations(const str& content);
