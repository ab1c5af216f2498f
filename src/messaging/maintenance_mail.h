// The e-mails of the maintenance thread and the daily performance report.
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The domain's collected call records to the addresses (account 0 for the
// whole domain).
void send_cdr_report_email(int account, int domain, const str& addresses);
// The domain's account and registration counts to the address.
void send_domain_status_email(int domain, const str& address);
// The account's call records to the addresses; with day_end set nothing is
// sent for an account that has its own cdr_time.
void send_account_cdr_email(int domain, int account, const str& addresses, bool day_end);
// The performance report with the four graphs (BMP texts) as inline images
// "performance.bmp", "calls.bmp", "registrations.bmp" and "mos.bmp".
void send_performance_email(const str& addresses, const str& cpu_graph, const str& calls_graph,
                            const str& registrations_graph, const str& mos_graph);
// The account's newest call record by e-mail; false when it has none.
bool send_last_cdr_email(int account);
