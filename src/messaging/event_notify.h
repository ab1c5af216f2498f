// An event NOTIFY to a device, by its row in registrations: SIP contacts
// get it through the SIP server (SendNotify with the registration's
// Call-ID). Runs under main_mutex.
#pragma once

#include "core/str.h"

void send_event_notify(int registration_row, const str& content_type, const str& body, const str& event);
