// The system settings store: 259 text slots (index 0..258) with their names
// and defaults from the settings catalogue, persisted in the settings file
// ("pbx.xml" unless the command line names another).
//
// Locking: the store has its own lock (settings_mutex); callers need not hold
// main_mutex. Side effects of set_setting run after that lock is released.
// load_settings and export_settings_to_map take no lock: they run at start-up
// before the worker threads exist, or during a restore under main_mutex.
#pragma once

#include <map>

#include "config/settings_catalogue.h"
#include "core/str.h"
#include "core/str_hash_map.h"

class mutex;
extern mutex settings_mutex;

// File names, set by the command line before load_settings.
extern str settings_file_name;     // "pbx.xml" unless "--config" says otherwise
extern str default_config_name;    // "default.tar" unless "--default" says otherwise

// Values of an older file format that the start-up database check moves into
// the domains; never written back to the settings file.
extern str old_record_start;
extern str old_record_end;
extern str old_mailbox_call;
extern bool old_record_keys_seen;
// Set by load_settings when the settings file exists but is empty or cannot
// be read whole (a copy is kept as "<name>.bad"): the values it could not
// give have their defaults, and a missing version then says nothing about
// the age of the installation.
extern bool settings_file_damaged;

// A copy of the value; empty outside 0..258. Slot 141 (codec_preference)
// answers the expanded list of payload numbers, never the stored text.
str get_setting(int index);
// Stores the value when it differs from the stored one and then runs the
// side effect of the index (log level, file name and length, log facilities,
// codec preference, syslog server). With save true the settings file is
// rewritten, whether or not the value changed. Outside 0..258: nothing.
void set_setting(int index, const str& value, bool save);
// Stores the value with no comparison, no side effect and no saving.
void set_setting_raw(int index, const str& value);
// For this run only (command-line overrides): answered by get_setting, never
// written to the settings file unless changed again through set_setting.
void set_setting_for_run(int index, const str& value);
// The lowest index whose name equals name ignoring ASCII case;
// SETTINGS_COUNT (259) when none. The empty name finds slot 23.
int find_setting(const str& name);
// The slot's name; empty outside 0..258.
str get_setting_name(int index);
// Writes the settings file (atomically, readable by its owner only).
void save_settings();
// Writes the settings file again when its last write failed; true when the
// file is now written (or nothing was pending).
bool save_settings_if_unsaved();
// The start-up load: defaults, then the settings file, then the audio
// folders, then the host's network settings.
void load_settings();

// The codec list of the given list text (of the stored codec_preference when
// list is empty) as payload numbers joined by single blanks; a kept number
// equal to preferred goes to the front.
str expand_codec_preference(const str& preferred, const str& list);

// For every slot 0..258 in index order, out[name] = value (the unnamed slot
// 23 under the empty key).
void export_settings_to_map(std::map<str, str>& out);
// The page variables of a web session: variables[name] = value of every
// named setting (as get_setting answers it, run overrides included).
void copy_settings_to_page_variables(str_hash_map& variables);

// Prompt inventory of the "audio_" folders, built by load_settings.
void scan_audio_prompts(const str& language);
void note_audio_prompt(const str& language, const str& name);
// True when the prompt ("$a/name.wav" or a bare name) of that language was
// found with content at start-up.
bool audio_prompt_exists(const str& reference, const str& language);

// Music-on-hold source texts.
str make_moh_source(const str& type, const str& value);
str get_domain_moh(int domain);

// Convenience: the setting is exactly "true" / is not exactly "false".
bool setting_is_true(int index);
bool setting_not_false(int index);

// ---------------------------------------------------------------------------
// Settings that stand in for built-in secrets (passwords, PINs, keys that
// would otherwise be constants of the program). Each is a named text with a
// default, kept outside the 259 catalogued slots and saved in the settings
// file beside them, so an installation can change it. Names must not be
// catalogued setting names. Registration may come before or after
// load_settings: a value read from the file for a name not yet registered is
// kept aside and taken when the name is registered.
void register_secret_setting(const str& name, const str& default_value);
bool is_secret_setting(const str& name);
// The value; empty for a name that is not registered.
str get_secret_setting(const str& name);
// Stores the value of a registered name (false for any other) and, with
// save true, rewrites the settings file.
bool set_secret_setting(const str& name, const str& value, bool save);
