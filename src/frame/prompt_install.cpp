// Start-up copy of the shipped prompts (see prompt_install.h).
#include "frame/prompt_install.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/log.h"

namespace {

// Bounds on what a source folder may make us copy.
constexpr off_t max_prompt_file_size = 64 * 1024 * 1024;
constexpr int max_files_per_folder = 20000;

// A folder "audio_" plus a language code (or "moh"), a file "<name>.wav":
// plain names only, so nothing lands outside the working directory.
bool plain_name(const std::string& name) {
    // Refusing a leading dot covers "." and ".." as well as the ".copy-" temporaries of copy_file.
    // A slash is not in the accepted set, so a name cannot lead into another folder.
    if (name.empty() || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// The length test asks for at least one character after the prefix: "audio_" alone (6) is refused,
// "audio_en" (8) passes.
bool is_prompt_folder(const std::string& name) {
    return name.size() > 6 && name.compare(0, 6, "audio_") == 0 && plain_name(name);
}

// The comparison is case-sensitive, so "ring.WAV" is not taken; a bare ".wav" fails the length
// test.
bool is_wav_name(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0 && plain_name(name);
}

void note_failure(std::vector<prompt_note>& notes, const std::string& what, const std::string& reason) {
    notes.push_back({1, str::format("Prompts: cannot copy %S: %S", what.c_str(), reason.c_str())});
}

// A folder that cannot be opened gives an empty list, just like one without entries. The names
// come unfiltered in directory order, so callers test each with is_prompt_folder or is_wav_name.
// The list ends at max_files_per_folder + 1 names.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        out.emplace_back(e->d_name);
        if ((int)out.size() > max_files_per_folder) break;
    }
    closedir(d);
    return out;
}

// Copies one file; false (logged) when it failed. The target name is
// taken only when it does not exist yet (link fails on an existing name).
bool copy_file(std::vector<prompt_note>& notes, const std::string& from, const std::string& dir, const std::string& name) {
    std::string target = dir + "/" + name;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        note_failure(notes, from, strerror(errno));
        return false;
    }
    struct stat st;
    // Asked of the open descriptor, so type and size belong to the very file read below, even if
    // the path is replaced meanwhile. Exactly 64 MB still passes.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max_prompt_file_size) {
        close(in);
        note_failure(notes, from, "not a regular file of at most 64 MB");
        return false;
    }
    std::string tmp = dir + "/.copy-" + name;
    // A temporary left by an interrupted run would make the O_EXCL open below fail.
    unlink(tmp.c_str());
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        close(in);
        note_failure(notes, target, strerror(errno));
        return false;
    }
    bool ok = true;
    char buf[65536];
    off_t left = st.st_size;
    while (ok && left > 0) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= n;
        // write may take only part of a block: of 65536 bytes read, a first write of 40000 leaves
        // 25536, which the next one takes from buf + 40000.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
    }
    // Taken before close and unlink, which may overwrite errno.
    std::string reason = ok ? std::string() : std::string(strerror(errno));
    if (ok && fsync(out) != 0) ok = false, reason = strerror(errno);
    close(out);
    close(in);
    // rename would replace an existing target, link does not. The temporary lies in the target's
    // own folder because a hard link cannot cross file systems; once its name is removed, the data
    // stays under the target name.
    if (ok && link(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        if (e == EEXIST) return false;   // someone made the name meanwhile: theirs stays
        note_failure(notes, target, strerror(e));
        return false;
    }
    unlink(tmp.c_str());
    if (!ok) note_failure(notes, target, reason);
    return ok;
}

// A folder holding at least one "audio_*" folder.
bool holds_prompt_folders(const std::string& dir) {
    for (const std::string& name : entries(dir)) {
        if (!is_prompt_folder(name)) continue;
        struct stat st;
        // stat follows symbolic links, so a linked language folder counts.
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    return false;
}

}  // namespace

str default_prompt_source(std::vector<prompt_note>& notes) {
    if (getenv("TOLVARD_TEST_NO_PROMPTS")) return str();
    char buf[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        notes.push_back({1, str("Prompts: the executable's folder is unknown, no prompts copied")});
        return str();
    }
    std::string exe(buf, (size_t)n);
    size_t slash = exe.rfind('/');
    // "/usr/bin/tolvard" gives "/usr/bin"; an executable directly in the root gives "/", not an
    // empty string.
    std::string dir = slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
    std::string beside = dir + "/audio";
    if (holds_prompt_folders(beside)) return str::from(beside);
    std::string installed = dir + "/../share/tolvard/audio";
    if (holds_prompt_folders(installed)) return str::from(installed);
    notes.push_back({1, str::format("Prompts: none beside the executable (%S) or installed (%S), no prompts copied",
                                    beside.c_str(), installed.c_str())});
    return str();
}

void log_prompt_notes(const std::vector<prompt_note>& notes) {
    for (const prompt_note& n : notes)
        if (log_enabled(LOG_GENERAL, n.level)) write_log(LOG_GENERAL, n.level, n.text, str::null);
}

int install_prompt_files(const str& source, std::vector<prompt_note>& notes) {
    std::string src = source.to_string();
    struct stat st;
    if (src.empty() || stat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        notes.push_back({1, str::format("Prompts: no prompt folder %s", source)});
        return 0;
    }
    int copied = 0;
    for (const std::string& folder : entries(src)) {
        if (!is_prompt_folder(folder)) continue;
        std::string from_dir = src + "/" + folder;
        if (stat(from_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // An existing name is accepted whatever it is. If it is a plain file, the lstat below
        // fails with ENOTDIR and its prompts are skipped.
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            note_failure(notes, folder, strerror(errno));
            continue;
        }
        for (const std::string& name : entries(from_dir)) {
            if (!is_wav_name(name)) continue;
            std::string target = folder + "/" + name;
            // lstat does not follow links, so even a dangling link keeps its name. After an error
            // other than ENOENT nobody knows whether the name is free, so the file is skipped.
            if (lstat(target.c_str(), &st) == 0 || errno != ENOENT) continue;   // the user's file stays
            if (copy_file(notes, from_dir + "/" + name, folder, name)) copied++;
        }
    }
    notes.push_back({3, str::format("Prompts: copied %d files from %s", copied, source)});
    return copied;
}
