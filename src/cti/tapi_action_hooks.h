// The TAPI action of a client inside its x-tapi subscription, as the
// dialog events hand it on. Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Executes the x-tapi action text for the subscription in that row of the
// registrations table.
void tapi_handle_action(int registration_row, const str& action);
