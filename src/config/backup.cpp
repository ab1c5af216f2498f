// Configuration backup and restore (see backup.h).
#include "config/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "config/config_events.h"
#include "config/db_load.h"
#include "config/settings.h"
#include "config/table_writer.h"
#include "config/tar.h"
#include "core/file.h"
#include "core/log.h"

namespace {

// The directories of the backup, in archive order; the settings file comes
// first, "recordings" last.
const char* const backup_directories[] = {
    "domain_alias", "domains",    "trunks",     "user_alias",   "users",        "acds",
    "adrbook",      "attendants", "callingcards", "colines",    "conferences",  "orbits",
    "dial_plan",    "dial_plan_entry", "extensions", "hoots",   "hunts",        "ivrnodes",
    "lamps",        "messages",   "mohs",       "regidx",       "registrations", "schedules",
    "srvflags",     "button_lists", "buttons",  "pnp_parms",    "accesslist",   "recordings",
};

// The host's own network settings survive every restore.
const int kept_network_settings[] = {
    s_eth0_dhcp,   s_eth0_address, s_eth0_netmask, s_eth0_gateway, s_eth0_vlan_id, s_eth0_vlan_priority,
    s_eth1_dhcp,   s_eth1_address, s_eth1_netmask, s_eth1_gateway, s_eth1_vlan_id, s_eth1_vlan_priority,
};
constexpr int kept_network_count = sizeof kept_network_settings / sizeof kept_network_settings[0];

void log_restore(const str& text) {
    if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, text, str::null);
}

bool path_exists(const str& path) {
    struct stat st;
    str p = path;
    return lstat(p.c_str(), &st) == 0;
}

bool ends_with(const str& s, const char* tail) {
    str t(tail);
    return s.length() >= t.length() && s.right(t.length()) == t;
}

// Bytes of a header field for a log line: anything unprintable as "?".
str printable(const str& field) {
    str out = field;
    for (int i = 0; i < out.length(); i++)
        if (out.at(i) < 32 || out.at(i) >= 127) out.set_at(i, '?');
    return out;
}

// Removes the row files, the next-id files, the settings file and every
// recording at any depth, but never enters the prompt folders ("audio_...").
// Symbolic links count as files: a link is removed, never followed.
void clean_directory(const str& dir) {
    str listing = list_directory(dir, true);
    while (!listing.empty()) {
        str name;
        bool is_directory;
        if (!split_listing_line(listing.get_line(), name, is_directory)) continue;
        str path = dir == "." ? name : dir + str("/") + name;
        if (is_directory) {
            if (name.length() >= 6 && name.left(6) == "audio_") continue;
            clean_directory(path);
        } else if (ends_with(name, ".xml") || ends_with(name, ".wav") || name == "index.txt") {
            remove_file(path, true);
        }
    }
}

struct restore_step {
    bool directory;   // empty this directory; otherwise write the file
    str path;         // confined to the working directory
    str content;
};

}  // namespace

str confine_to_working_directory(const str& name) {
    if (name.empty() || name.at(0) == '/') return str();
    str out;
    int i = 0, n = name.length();
    while (i < n) {
        int j = i;
        while (j < n && name.at(j) != '/') {
            unsigned c = name.at(j);
            if (c == '\\' || c < 32 || c == 127) return str();
            j++;
        }
        str part = name.substr(i, j - i);
        if (part == "..") return str();
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        i = j + 1;
    }
    // A symbolic link inside the working directory may lead out of it; the
    // name is judged by where it really goes.
    if (!out.empty() && !stays_in_working_directory(out)) return str();
    return out;
}

bool empty_directory(const str& path, bool remove_subdirectories) {
    // A queued write landing after the sweep would bring a file back.
    flush_table_writes();
    bool ok = true;
    str listing = list_directory(path, true);
    while (!listing.empty()) {
        str name;
        bool is_directory;
        if (!split_listing_line(listing.get_line(), name, is_directory)) continue;
        str entry = path + str("/") + name;
        if (is_directory) {
            if (!remove_subdirectories && name.at(0) == '.') continue;
            if (!empty_directory(entry, remove_subdirectories)) ok = false;
            if (remove_subdirectories && rmdir(entry.c_str()) != 0) {
                log_restore(str::format("Configuration: Cannot remove directory %s", entry));
                ok = false;
            }
        } else {
            remove_file(entry, !remove_subdirectories);
            if (path_exists(entry)) ok = false;
        }
    }
    return ok;
}

str backup_configuration() {
    // The archive holds the rows as they are now, not as the disk had them
    // before the queued writes.
    flush_table_writes();
    tar_archive archive;
    archive.set_max_size(get_setting(s_max_tar).to_int());
    archive.add_file_from_disk(settings_file_name);
    for (const char* dir : backup_directories) archive.add_tree(str(dir));
    return archive.finish();
}

bool load_configuration_tar(const str& archive) {
    if (archive.empty()) {
        log_restore(str("Configuration: No tar file specified"));
        return false;
    }

    // Read and check the whole archive before anything is changed, so that a
    // damaged upload leaves the running configuration as it was.
    std::vector<restore_step> steps;
    bool holds_settings = false;
    str settings_path = confine_to_working_directory(settings_file_name);
    tar_walker walk(archive);
    tar_entry e;
    while (walk.next(e)) {
        if (e.name.empty()) {
            if (e.zero_block) continue;
            log_restore(str("Configuration: This is not a tar file"));
            return false;
        }
        if (!e.length_valid) {
            log_restore(str::format("Configuration: Invalid length %s", printable(e.length_field)));
            return false;
        }
        if (!e.checksum_valid) {
            log_restore(str("Configuration: This is not a tar file"));
            return false;
        }
        if (e.truncated) {
            log_restore(str("Configuration: Can not read tar file"));
            return false;
        }
        bool is_directory = e.type == '5' && e.length == 0 && e.name.at(e.name.length() - 1) == '/';
        bool is_file = e.type == '0' && e.length >= 1;
        if (!is_directory && !is_file) {
            log_restore(str("Configuration: This is not a tar file"));
            return false;
        }
        str path = confine_to_working_directory(e.name);
        if (path.empty()) {
            log_restore(str::format("Configuration: Skipping %s, it is no name inside the working directory", e.name));
            continue;
        }
        if (is_file && !settings_path.empty() && path == settings_path) holds_settings = true;
        steps.push_back(restore_step{is_directory, path, e.content});
    }

    str kept[kept_network_count];
    for (int i = 0; i < kept_network_count; i++) kept[i] = get_setting(kept_network_settings[i]);

    clear_all_tables();
    // The removals (and any older writes) queued by the clearing are done
    // before the archive's files are written: none of them may undo one.
    flush_table_writes();
    clean_directory(str("."));

    int failures = 0;
    for (const restore_step& step : steps) {
        bool ok = step.directory ? empty_directory(step.path, true)
                                 : write_file(step.content, step.path, file_private);
        if (!ok) {
            failures++;
            log_restore(str::format("Configuration: Could not restore %s", step.path));
        }
    }
    if (failures == 0) log_restore(str("Configuration: Successfully loaded configuration"));
    else log_restore(str::format("Configuration: Restore incomplete, %d entries could not be restored", failures));

    if (holds_settings) {
        load_settings();
        for (int i = 0; i < kept_network_count; i++) set_setting(kept_network_settings[i], kept[i], false);
        save_settings();
    }
    restart_after_restore();
    return failures == 0;
}
