// Backup of the whole configuration as one tar archive, and its restore.
//
// The archive holds the settings file, the row files of the configuration
// tables and the recordings, exactly as they lie in the working directory.
// A restore first reads and checks the whole archive; only an archive that
// reads cleanly clears the database, cleans the working directory, writes its
// files back and restarts the call-control half.
//
// Locking: both run on the requesting thread with main_mutex held.
#pragma once

#include "core/str.h"

// The configuration archive; empty when it could not be finished within the
// max_tar limit.
str backup_configuration();

// Restores a configuration archive. False when the archive was refused
// (nothing changed) or when files could not be written (each failure logged;
// the configuration is reloaded all the same).
bool load_configuration_tar(const str& archive);

// The path a name from outside (an archive member, a configuration command)
// stands for inside the working directory: its components joined by "/",
// with empty and "." components dropped. Empty, i.e. refused, for an
// absolute name, a ".." component, a backslash, a control byte, a name
// that names the working directory itself ("", ".", "./"), or a name that
// leads out of it through a symbolic link.
str confine_to_working_directory(const str& name);

// Removes every file below the directory; with remove_subdirectories the
// directories below it are emptied and removed as well (the directory itself
// stays), otherwise they stay and only their files go, and directories whose
// names begin with "." are left alone with everything in them. Symbolic
// links are removed, never followed. The path must already be confined.
// False when something could not be removed (each failure logged).
bool empty_directory(const str& path, bool remove_subdirectories);
