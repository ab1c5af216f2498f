// The report e-mails of the maintenance thread: the daily call-record
// mails of domains (trunk calls) and accounts (extension, IVR and queue
// reports), the last call record of an account, the domain status mail and
// the performance report with its four graphs.
//
// Recipient lists are ";"-separated; each entry is trimmed and parsed, an
// entry that does not parse is skipped, and every address gets a mail of
// its own. Every value of a call record written into a report is
// HTML-escaped; the history holds at most the newest setting
// cdr_email_size rows (0: no limit), the totals count every call.
//
// Each report asked for is also written down in messaging_requests (its
// name and arguments), as the other announcements are.
//
// Each report asked for is also written down in messaging_requests (its
// name and arguments), as the other announcements are.
//
// Caller holds main_mutex. The account reports release it for a moment
// (5 ms) before each record they read, so a long walk does not stall the
// exchange; a record deleted meanwhile is passed over.
#pragma once

#include <cstdint>
#include <set>

#include "core/listeners.h"
#include "core/str.h"
#include "core/time.h"

// The domain's (or, with a trunk id, the trunk's) calls of the last 24 whole
// UTC hours to the addresses.
void send_cdr_report_email(int trunk, int domain, const str& addresses);
// The domain's account and registration counts to the addresses, as an
// attached text file.
void send_domain_status_email(int domain, const str& addresses);
// The account's calls of the report day to the addresses; with day_end set
// nothing is sent for an account that has its own cdr_time.
void send_account_cdr_email(int domain, int account, const str& addresses, bool day_end);
// The agent group's statistics of the day to the addresses.
void send_queue_email(int account, const str& addresses);
// The calls of an account that is no extension (attendant, IVR node, hunt
// group), from the cdri records.
void send_ivr_cdr_email(int account, const str& addresses);
// The performance report with the four graphs (BMP texts) as inline images
// "performance.bmp", "calls.bmp", "registrations.bmp" and "mos.bmp".
void send_performance_email(const str& addresses, const str& cpu_graph, const str& calls_graph,
                            const str& registrations_graph, const str& mos_graph);
// The account's newest call record by e-mail; false when it has none.
bool send_last_cdr_email(int account);

// The cdrt rows whose start lies in [previous_day_hour_start(now),
// hour_start(now)), of the trunk and the domain when given (not 0).
void collect_cdr_report_rows(uint64_t now_seconds, std::set<int>& rows, int trunk, int domain);
// The table rows of the domain report (time, direction, caller, callee,
// trunk, line, duration, account; oldest first, at most the newest limit
// rows) with the number of calls and their talk time in seconds, all of
// them counted.
str cdr_report_history(int trunk, int domain, uint64_t now_seconds, int& calls, int64_t& seconds, int limit);
// A party of a call record as the reports show it: the number (the user
// part for user=phone or a host that is the domain's name, else
// "user@host"), the display name alone when it equals the number, else
// "display (number)".
str format_cdr_party(int domain, const str& address);
// "%d:%02d": local hour and minute.
str format_cdr_time(const str& zone, uint64_t seconds);
uint64_t hour_start(uint64_t seconds);
uint64_t previous_day_hour_start(uint64_t seconds);
// "%d %02d:%02d:%02d": days, hours, minutes, seconds.
str format_uptime(int64_t seconds);
// "Sessions: PAC=%d, HTTP=%d; Threads: SIP=%d, HTTP=%d".
str format_session_stats();
// The open web sessions that format_session_stats counts, operator-panel
// sessions and the others (the web server's counters), installed by the
// frame (frame/wiring.cpp). Default 0, as with no web session open.
extern constinit installed<int()> pac_session_count_source;
extern constinit installed<int()> other_session_count_source;

// For tests and benchmarks: the wall clock the reports read (null:
// timestamp::now) and what runs before each record of an account walk
// (null: main_mutex released for 5 ms).
void set_report_clock(timestamp (*now)(), void (*pause)());
