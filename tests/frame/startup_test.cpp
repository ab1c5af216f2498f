// Program entry pieces: the ends of the command line, the daemon's standard
// streams and pid file.
#include "frame/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "frame/command_line.h"
#include "sipserver/ports.h"
#include "frame_fixture.h"

namespace {

TEST(startup, version_and_errors_end_before_anything_starts) {
    const char* version[] = {"tolvard", "--version"};
    EXPECT_EQ(tolvard_main(2, const_cast<char**>(version)), 0);
    const char* bad[] = {"tolvard", "--no-daemon", "--bogus"};
    EXPECT_EQ(tolvard_main(3, const_cast<char**>(bad)), 1);
    const char* missing[] = {"tolvard", "--pidfile"};
    EXPECT_EQ(tolvard_main(2, const_cast<char**>(missing)), 1);
    EXPECT_FALSE(log_up);
    run_as_daemon = true;
}

// In a child: with the standard streams closed, detaching makes 0 to 2
// /dev/null again, so the next socket gets a descriptor above 2.
TEST(startup, detached_streams_stay_taken) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        if (!detach_standard_streams()) _exit(10);
        struct stat st, null_st;
        if (stat("/dev/null", &null_st) != 0) _exit(11);
        for (int fd = 0; fd <= 2; fd++) {
            if (fstat(fd, &st) != 0) _exit(12);
            if (st.st_rdev != null_st.st_rdev || !S_ISCHR(st.st_mode)) _exit(13);
        }
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        _exit(s > 2 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(startup, pid_file_holds_the_decimal_pid_without_line_end) {
    frame_scratch_dir dir;
    put("tolvard.pid", "stale content that is longer");
    EXPECT_TRUE(write_pid_file("tolvard.pid", 4321));
    EXPECT_EQ(slurp("tolvard.pid"), "4321");
    EXPECT_FALSE(write_pid_file("no-such-dir/tolvard.pid", 1));
}

TEST(startup, random_seed_changes_the_c_library_sequence) {
    seed_random_generator();
    int a = rand();
    seed_random_generator();
    int b = rand();
    seed_random_generator();
    int c = rand();
    // Three equal first values after three seeds would mean no seeding.
    EXPECT_FALSE(a == b && b == c);
}

}  // namespace
