// Guards of the working directory: the lock, the first configuration
// applied whole or again, and the retry of failed writes.
#include "frame/work_directory.h"

#include <sys/wait.h>
#include <unistd.h>

#include "frame_fixture.h"

namespace {

struct work_directory : frame_test {};

TEST_F(work_directory, a_second_process_cannot_take_the_lock) {
    ASSERT_EQ(S(lock_working_directory()), "");
    note_lock_owner(4242);
    EXPECT_EQ(slurp(".lock"), "4242");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        str answer = lock_working_directory();
        std::string_view v = answer.view();
        if (write(pipe_fds[1], v.data(), v.size()) < 0) _exit(2);
        _exit(0);
    }
    close(pipe_fds[1]);
    char buf[256];
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "another tolvard (pid 4242) is running in it");
}

// A first configuration cut off after some of its rows reached the disk:
// the next start removes exactly those rows (what was there before stays)
// and finds no domain again.
TEST_F(work_directory, cut_off_first_configuration_is_cleared) {
    int trunk = trunks.create_row(false);
    trunks.set(trunk, str("name"), str("kept"), true, false);
    ASSERT_TRUE(begin_first_configuration());
    EXPECT_TRUE(first_configuration_pending());
    EXPECT_NE(slurp(first_configuration_marker).find("trunks/1.xml"), std::string::npos);
    int d = add_domain("localhost");
    add_account(d, "40");
    add_account(d, "41");
    ASSERT_TRUE(exists("domains/1.xml"));
    ASSERT_TRUE(exists("users/2.xml"));
    // Killed here: the marker stays.
    ASSERT_TRUE(clear_interrupted_first_configuration());
    EXPECT_FALSE(exists(first_configuration_marker));
    for (const char* gone : {"domains/1.xml", "domain_alias/1.xml", "users/1.xml", "users/2.xml", "user_alias/1.xml",
                             "extensions/1.xml", "extensions/2.xml"})
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_TRUE(exists("trunks/1.xml"));
    EXPECT_TRUE(logged_prefix("Start-up: the first configuration was cut off"));
    load_database();
    EXPECT_EQ(domains.row_count(), 0);
    EXPECT_EQ(trunks.row_count(), 1);
    EXPECT_FALSE(clear_interrupted_first_configuration());
}

// Finished and on the disk: the marker goes at once; with a row that could
// not be written it stays until the retry writes the row.
TEST_F(work_directory, marker_goes_when_every_row_is_written) {
    ASSERT_TRUE(begin_first_configuration());
    add_domain("localhost");
    end_first_configuration();
    EXPECT_FALSE(first_configuration_pending());
    EXPECT_FALSE(exists(first_configuration_marker));

    domains.delete_row(1);
    domain_alias.delete_row(1);
    ASSERT_TRUE(begin_first_configuration());
    std::filesystem::create_directories("domains/~2.xml.tmp");   // the row cannot be written
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("localhost"), true, false);
    end_first_configuration();
    EXPECT_TRUE(first_configuration_pending());
    EXPECT_TRUE(exists(first_configuration_marker));
    EXPECT_FALSE(retry_unsaved_files());
    std::filesystem::remove("domains/~2.xml.tmp");
    EXPECT_TRUE(retry_unsaved_files());
    EXPECT_FALSE(first_configuration_pending());
    EXPECT_FALSE(exists(first_configuration_marker));
    EXPECT_NE(slurp("domains/2.xml").find("localhost"), std::string::npos);
}

}  // namespace
