// The process-wide log: facilities 0..14, one global level, repeat folding,
// an in-memory list, a dated log file written by the log writer thread, an
// optional copy to standard error and to syslog.
//
// Callers ask log_enabled first and only then build the text:
//     if (log_enabled(LOG_SIP, 5)) write_log(LOG_SIP, 5, str::format(...), str::null);
#pragma once

#include <cstdint>
#include <deque>

#include "core/str.h"
#include "core/time.h"

class mutex;

enum log_facility {
    LOG_GENERAL = 0,
    LOG_SIP = 1,
    LOG_MEDIA = 2,
    LOG_APP = 3,
    LOG_EMAIL = 4,
    LOG_WEB = 5,
    LOG_REGISTER = 6,
    LOG_SNMP = 7,
    LOG_TRUNK = 8,
    LOG_SOAP = 9,
    LOG_TFTP = 10,
    LOG_HTTP_CLIENT = 11,
    LOG_PSTN = 12,
    LOG_TLS = 13,
    LOG_LDAP = 14,
};

extern bool log_up;

bool log_enabled(int facility, int level);
void write_log(int facility, int level, const str& text, const str& context);

// A line to a facility's log when that facility logs at this level.
inline void log_line_if(int facility, int level, const str& text) {
    if (log_enabled(facility, level)) write_log(facility, level, text, str::null);
}
inline void log_general(int level, const str& text) { log_line_if(LOG_GENERAL, level, text); }
inline void log_sip(int level, const str& text) { log_line_if(LOG_SIP, level, text); }
inline void log_media(int level, const str& text) { log_line_if(LOG_MEDIA, level, text); }
inline void log_app(int level, const str& text) { log_line_if(LOG_APP, level, text); }
inline void log_web(int level, const str& text) { log_line_if(LOG_WEB, level, text); }
// A line to the log whatever the facility's level.
inline void log_always(int facility, int level, const str& text) { write_log(facility, level, text, str::null); }

void write_alert(mutex& m, const char* text);

int get_log_level();
void set_log_level(int level);
void set_log_length(int n);
void set_log_to_stderr(bool on);
void set_log_facility(int facility, bool on);
void set_log_file_name(const str& pattern);
void set_syslog_server(const str& address);
void clear_log();
int get_log_entry_count();
void log_writer_thread();

// --- records, the in-memory list and the writer ------------------------------

// One filed message. The facility is not kept.
struct log_record {
    int level;
    timestamp time;   // wall clock, taken when the record was filed
    str text;
    str context;
};

// Guards the repeat state, log_entries, the writer queue and the file
// pattern; held only to file a record or to take the queue out, never while
// the file, standard error or syslog is written. Readers of log_entries hold
// it while they walk the list.
extern mutex log_mutex;
// The most recent records, oldest first, at most log_length of them.
extern std::deque<log_record> log_entries;

// "[" level "] " + YYYYMMDDhhmmss (local time) + ": " + text, and a line feed
// plus the context when the context is not empty. Control bytes that come
// with the text are escaped (see log_escape_text / log_escape_context).
str format_log_line(const log_record& r);
// Texts and contexts often carry bytes from the network, which must not
// reach a terminal or a log reader as control sequences. Every byte below
// 0x20 except tab, and 0x7f, is written as \x and two lower-case hex digits
// (ESC as \x1b). A text is one line, so CR and LF are escaped too; a context
// (a whole SIP or SOAP message) keeps its line feeds and CR LF pairs so it
// stays readable, and only a lone CR is escaped.
str log_escape_text(const str& text);
str log_escape_context(const str& context);
// The file name for a pattern at a time: the first "$" becomes the local
// date YYYY-MM-DD; a pattern without "$" is the name itself.
str log_file_name_for(const str& pattern, timestamp t);

// Writes every queued record on the calling thread (one pass of the writer).
void log_write_pending();
// Returns once every record filed so far is written: waits for the writer
// thread when it runs, otherwise writes them here.
void log_flush();
// Makes log_writer_thread return (tests and orderly shutdown).
void stop_log_writer();
bool log_writer_running();
// The clock that dates new records; null restores the wall clock.
void set_log_time_source(uint64_t (*now_ms)());
// Where the writer reads how many days of log files to keep (below 1: no
// deletion); the frame installs the setting log_keep, null restores the
// default of 3 days. Called without log_mutex held.
void set_log_keep_source(int (*keep_days)());
// Empties the in-memory list, the writer queue and the repeat state (tests,
// and a fresh start after the log settings are reapplied).
void reset_log_state();
// Number of records waiting for the writer.
int get_log_queue_length();
