// The registry of the files stored with the program (web pages, fragments,
// scripts, style sheets, images, e-mail and provisioning templates, the
// dictionary, the help links, the default configuration), looked up by
// name, case-sensitive, "/" between directories.
//
// A name is answered, in this order, from an edited copy in the table
// webpages (the account's, the domain's, then the one for every domain),
// from a file of that name below the override directory
// (http_override_directory, "--http-dir", default "html/") when the name
// is safe, or from the stored copy. The stored copies are restored in place
// at registration and never copied there; every lookup returns a copy.
//
// The registry sits below the web server because the subsystems between
// them read their templates and descriptions from it too (provisioning's
// phone files, messaging's e-mails, the dictionary).
//
// Threads and locks: the registry is filled by start-up before any other
// thread exists and only read afterwards, without a lock. Everything that
// reads the table webpages, and the help links, needs main_mutex
// (find_shared_file_text takes it itself, for the table lookup alone).
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"

// Fills the registry from the build's table of stored files
// (config/stored_files_table.h) in its order and filters "pnp.xml" and
// "ringtones.xml" (filter_vendor_sections). The stored bytes are restored in
// place once per process; a second call (a restart of the configuration)
// enters the records again. Start-up, before the other threads.
void register_stored_files();

class web_pages {
public:
    // Enters the file under its name (replacing one of the same name) and
    // restores its scrambled bytes in place; a size of 0 or less restores
    // nothing. The bytes must live until the process ends.
    static void register_file(const char* name, unsigned char* data, int32_t size);

    // The content of a file: the first that answers of the webpages row for
    // the account (domain and account both non-zero), for the domain
    // (domain non-zero), for every domain (empty domain), the override file
    // (a safe name with content), the stored copy. A row answers even with
    // empty content; its timestamp is the last-modified text, for the other
    // two it is the build-time text. A name found nowhere is logged "Web
    // Server: File %s not found" and gives empty content and last-modified
    // text. last_modified may be null. Caller holds main_mutex.
    static str get_file(const str& name, str* last_modified, int domain, int user);
    // The file as get_file_text(name, &last_modified, 0, 0) gives it (an
    // edited copy for every domain, the override file, the stored copy),
    // for a caller that does not hold main_mutex: it is taken for the
    // lookup of the edited copy alone. False, without a log line, for an
    // empty name or one found nowhere.
    static bool find_shared_file_text(const str& name, str& text, str& last_modified);
    // "Web Server: File %s not found" (level 5), the line of a name found
    // nowhere.
    static void log_not_found(const str& name);
    // get_file without a leading UTF-8 byte-order mark.
    static str get_file_text(const str& name, str* last_modified, int domain, int user);
    static str get_file_text(const str& name) { return get_file_text(name, nullptr, 0, 0); }
    // The file as delivered: the override file unchanged, else the stored
    // copy without a leading byte-order mark; never an edited copy.
    static str read_file(const str& name);

    // The stored copy alone (no override, no edited copy, no log line);
    // empty when the name is not registered.
    static str stored_copy(const str& name);
    // Whether a name is registered, and the registered names in order.
    static bool is_registered(const str& name);
    static std::vector<str> registered_names();
    // Points the record of a name at bytes that are not scrambled (the
    // vendor-section filter), creating the record when there is none.
    static void replace_file(const str& name, const unsigned char* data, int32_t size);
    // Empties the registry (tests only; the stored arrays stay restored).
    static void clear_for_test();
};

// The last-modified text of every stored and override file: the build's
// date and time as "Mmm, dd yyyy hh:mm:ss GMT".
str build_time_text();
// The same form for a compiler's __DATE__ ("Mmm dd yyyy", day padded with
// a blank) and __TIME__ texts.
str build_time_text_of(const char* date, const char* time);

// Cuts the other vendors' sections out of a description file ("pnp.xml",
// "ringtones.xml") and points its record at the result, whose lines all end
// in CR LF. A marker line is "<!-- vendor NAME on|off -->" in any case with
// runs of blanks between the words; NAME our own vendor (c_vako) switches
// keeping on ("on") or off (any other fourth word). Marker lines are never
// copied; other vendors' markers are ordinary lines. Caller holds
// main_mutex (or is start-up).
void filter_vendor_sections(const str& name);

// The help links of "helplinks.txt": lines "key: value" ("#" comments),
// the key "path" giving the base that every link begins with (else the
// product's online help address). get_help_link gives the base followed
// by the key's value, the empty text for an unknown key; a miss reads the
// file again, so an edited file takes effect at the next miss. Caller holds
// main_mutex.
void load_help_links();
str get_help_link(const str& key);
