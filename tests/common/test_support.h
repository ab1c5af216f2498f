// Pieces shared by the unit-test helpers of several subsystems: a scratch
// working directory, the named tables emptied, the log turned on with a mark
// where a test's lines begin, and the IPv6 loopback.
// Include it relatively: #include "../common/test_support.h"
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/str.h"

namespace test_support {

// A template "/tmp/NAME" moved below $TMPDIR when that is set. test.sh
// points it at a memory file system: the code under test syncs every file
// it writes, and on a disk each sync took about 9 ms, half of some test
// programs' time.
inline std::string scratch_template(const char* name_template) {
    std::string tmpl(name_template);
    const char* base = getenv("TMPDIR");
    if (base && *base && tmpl.rfind("/tmp/", 0) == 0) tmpl = std::string(base) + tmpl.substr(4);
    return tmpl;
}

// A fresh directory under /tmp (or $TMPDIR) that is the working directory
// while it lives; removed with everything in it afterwards. name_template
// ends in XXXXXX.
class scratch_dir {
public:
    explicit scratch_dir(const char* name_template = "/tmp/tolvard-test-XXXXXX") {
        char buf[4096];
        old_ = getcwd(buf, sizeof buf) ? buf : ".";
        std::string tmpl = scratch_template(name_template);
        const char* made = mkdtemp(tmpl.data());
        if (!made) {
            ADD_FAILURE() << "mkdtemp " << tmpl << ": " << strerror(errno);
            return;
        }
        path_ = made;
        if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "chdir " << path_;
    }
    ~scratch_dir() {
        if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string old_, path_;
};

// Texts of the log records filed after the last record whose text is
// marker; every record when marker is empty.
inline std::vector<std::string> logged_lines(const std::string& marker = std::string()) {
    mutex_holder h(log_mutex);
    std::vector<std::string> out;
    bool after = marker.empty();
    for (const log_record& r : log_entries) {
        std::string t = r.text.to_string();
        if (!marker.empty() && t == marker) {
            after = true;
            out.clear();
        } else if (after) {
            out.push_back(t);
        }
    }
    return out;
}

// Number of those records whose text equals text.
inline int count_logged(const std::string& text, const std::string& marker = std::string()) {
    int n = 0;
    for (const std::string& l : logged_lines(marker))
        if (l == text) n++;
    return n;
}

// Turns the log on at the most detailed level while it lives and files a
// mark of its own, so that the lines written afterwards can be told from
// those of earlier tests (the distinct text also ends any run of repeats an
// earlier test left, so the first line of this one is filed, not folded).
class marked_log {
public:
    explicit marked_log(bool all_facilities) {
        was_up_ = log_up;
        log_up = true;
        old_level_ = get_log_level();
        set_log_level(9);
        set_log_length(100000);
        if (all_facilities)
            for (int f = 0; f <= 14; f++) set_log_facility(f, true);
        static int serial = 0;
        marker_ = "test log mark " + std::to_string(++serial);
        write_log(LOG_GENERAL, 0, str::from(marker_), str::null);
    }
    ~marked_log() {
        set_log_level(old_level_);
        set_log_length(100);
        log_up = was_up_;
    }
    marked_log(const marked_log&) = delete;
    marked_log& operator=(const marked_log&) = delete;

    // The lines written since the mark.
    std::vector<std::string> lines() const { return logged_lines(marker_); }
    // Number of lines since the mark whose text equals text.
    int count(const std::string& text) const { return count_logged(text, marker_); }

private:
    bool was_up_;
    int old_level_;
    std::string marker_;
};

inline str v6_loopback() {
    str a((char)0, 16);
    a.set_at(15, 1);
    return a;
}

// True when a socket can be bound to ::1.
inline bool ipv6_available() {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 sa;
    memset(&sa, 0, sizeof sa);
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, (sockaddr*)&sa, sizeof sa) == 0;
    close(fd);
    return ok;
}

}  // namespace test_support
