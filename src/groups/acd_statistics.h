// The statistics of an agent group for one day, as the queue report mail
// shows them. Caller holds main_mutex.
#pragma once

#include "messaging/email_templates.h"

// Fills date ("%s/%s/%s"), the call counts, the total and average times
// and, with html, the table rows "calls" and "agents". With day_end the
// day is that of 30 minutes ago (the day just ended after midnight), else
// today.
void acd_compute_statistics(int account, email_variables& variables, bool day_end, bool html);
