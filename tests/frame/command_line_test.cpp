// The command line: exact matching, values, the usage text and the ends.
#include "frame/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "web/brand.h"
#include "sipserver/ports.h"
#include "frame_fixture.h"

namespace {

// Restores every global the parser may change.
struct command_line : ::testing::Test {
    // The parser writes some options straight into globals instead of the returned struct, so one
    // test's arguments would otherwise become the next one's defaults.
    void SetUp() override {
        run_as_daemon = true;
        check_ports = true;
        flash_operation = false;
        http_override_directory = "html/";
        settings_file_name = "pbx.xml";
        default_config_name = "default.tar";
    }
    void TearDown() override { SetUp(); }

    // Puts a program name in front, because the parser takes its arguments as main does and starts
    // after the first. The vector is a copy, so a caller's table of cases stays unchanged.
    command_options parse(std::vector<const char*> args) {
        args.insert(args.begin(), "tolvard");
        return parse_command_line((int)args.size(), args.data());
    }
};

TEST_F(command_line, no_arguments_keep_the_defaults) {
    command_options o = parse({});
    // -1 means that the start goes on; the other tests see 0 after the version text and 1 after an
    // error.
    EXPECT_EQ(o.exit_code, -1);
    EXPECT_EQ(o.http_port, 0);
    EXPECT_EQ(o.https_port, 0);
    // -1 marks a level that was not given, which keeps 0 free as a real value for "--log 0".
    EXPECT_EQ(o.log_level, -1);
    EXPECT_TRUE(o.ipv4);
    EXPECT_TRUE(o.ipv6);
    EXPECT_TRUE(run_as_daemon);
    EXPECT_TRUE(check_ports);
    EXPECT_EQ(S(settings_file_name), "pbx.xml");
    EXPECT_EQ(S(default_config_name), "default.tar");
    EXPECT_EQ(S(http_override_directory), "html/");
}

TEST_F(command_line, values_and_flags) {
    command_options o = parse({"--http-port", "8080", "--https-port", "8443", "--log", "9", "--config", "a.xml",
                               "--pidfile", "p.pid", "--default", "d.xml", "--no-daemon", "--no-check-ports",
                               "--flash", "--ipv4", "false", "--ipv6", "TRUE"});
    EXPECT_EQ(o.exit_code, -1);
    EXPECT_EQ(o.http_port, 8080);
    EXPECT_EQ(o.https_port, 8443);
    EXPECT_EQ(o.log_level, 9);
    EXPECT_EQ(S(o.pid_file), "p.pid");
    EXPECT_EQ(S(settings_file_name), "a.xml");
    EXPECT_EQ(S(default_config_name), "d.xml");
    EXPECT_FALSE(run_as_daemon);
    EXPECT_FALSE(check_ports);
    EXPECT_TRUE(flash_operation);
    EXPECT_FALSE(o.ipv4);
    EXPECT_TRUE(o.ipv6);
}

// Text that is no number counts as 0, for a port the same value as when the option is absent.
// Negative numbers pass through unchanged.
TEST_F(command_line, number_values) {
    struct c {
        const char* value;
        int port;
        int level;
    } cases[] = {{"8080", 8080, 8080}, {"0", 0, 0}, {"abc", 0, 0}, {"-3", -3, -3}, {"9", 9, 9}};
    for (const c& x : cases) {
        command_options o = parse({"--http-port", x.value, "--log", x.value});
        EXPECT_EQ(o.http_port, x.port) << x.value;
        EXPECT_EQ(o.log_level, x.level) << x.value;
    }
}

// Only the word true, in any mix of cases, switches a family on. Every other value tried here,
// "yes" and "1" included, switches it off.
TEST_F(command_line, address_family_values) {
    struct c {
        const char* value;
        bool on;
    } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"yes", false}, {"1", false}, {"false", false}};
    for (const c& x : cases) {
        EXPECT_EQ(parse({"--ipv6", x.value}).ipv6, x.on) << x.value;
        EXPECT_EQ(parse({"--ipv4", x.value}).ipv4, x.on) << x.value;
    }
}

// A separator is added only if the value does not end in one, and it follows the style of the
// path: "C:\web" gets a backslash, "web" a slash. An empty value becomes "/".
TEST_F(command_line, http_dir_gets_a_separator) {
    struct c {
        const char* value;
        const char* dir;
    } cases[] = {{"web", "web/"}, {"C:\\web", "C:\\web\\"}, {"web/", "web/"}, {"a\\b/", "a\\b/"}, {"", "/"}};
    for (const c& x : cases) {
        // The result is ignored because this option only shows in the global.
        parse({"--http-dir", x.value});
        EXPECT_EQ(S(http_override_directory), x.dir) << x.value;
    }
}

// Covers options without their value, unknown names, the "name=value" form, shortened and
// upper-case names, and a stray word. The message names the argument that stopped the parser; for
// a missing value that is the option itself.
TEST_F(command_line, errors_end_with_the_usage_text) {
    struct c {
        std::vector<const char*> args;
        const char* bad;
    } cases[] = {
        {{"--http-port"}, "--http-port"},
        {{"--no-daemon", "--dir"}, "--dir"},
        {{"--ipv6"}, "--ipv6"},
        {{"--unknown"}, "--unknown"},
        {{"--http-port=80"}, "--http-port=80"},
        {{"--no-daemo"}, "--no-daemo"},
        {{"--NO-DAEMON"}, "--NO-DAEMON"},
        {{"-v"}, "-v"},
        {{"--log", "3", "extra"}, "extra"},
    };
    for (const c& x : cases) {
        command_options o = parse(x.args);
        EXPECT_EQ(o.exit_code, 1) << x.bad;
        EXPECT_EQ(S(o.message), std::string("Error parsing ") + x.bad + "\n" + S(usage_text())) << x.bad;
    }
}

// Parsing stops at "--version", so the unknown option after it no longer turns the result into an
// error.
TEST_F(command_line, version_ends_with_code_zero) {
    command_options o = parse({"--no-daemon", "--version", "--bogus"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(S(o.message), std::string("Version: ") + version_text + "\n");
}

TEST_F(command_line, usage_text_is_511_bytes_of_crlf_lines) {
    std::string u = S(usage_text());
    EXPECT_EQ(u.size(), 511u);
    EXPECT_EQ(u.rfind("usage: tolvard\r\n--no-daemon: Do not detach from tty\r\n", 0), 0u);
    // The last 50 bytes begin with the line break before the final option, which proves that it
    // stands on a line of its own.
    EXPECT_EQ(u.substr(u.size() - 50), "\r\n--default <f>: read default config from file f\r\n");
}

// "--dir" moves the whole test process, so the test returns to the first directory after each
// move; the relative names in the next step depend on that.
TEST_F(command_line, dir_changes_directory_at_once) {
    frame_scratch_dir scratch;
    std::filesystem::create_directories("sub");
    char before[4096];
    ASSERT_TRUE(getcwd(before, sizeof before));
    // An empty value is accepted and leaves the process where it was.
    parse({"--dir", ""});
    char now[4096];
    ASSERT_TRUE(getcwd(now, sizeof now));
    EXPECT_STREQ(now, before);
    // A directory that does not exist is made, for its owner only, and
    // entered.
    parse({"--dir", "missing-dir/deeper"});
    ASSERT_TRUE(getcwd(now, sizeof now));
    EXPECT_EQ(std::string(now), std::string(before) + "/missing-dir/deeper");
    struct stat st;
    ASSERT_EQ(stat(".", &st), 0);
    // The mask drops the file type bits that st_mode also carries. The directory looked at is the
    // innermost one, which the process has just entered.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(chdir(before), 0);
    // One that cannot be entered ends the start with the reason, and the
    // process stays where nothing of it is written.
    { std::ofstream f("plain-file"); }
    command_options o = parse({"--dir", "plain-file"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.message.to_string().find("Cannot use plain-file as working directory: Not a directory"),
              std::string::npos)
        << S(o.message);
    ASSERT_TRUE(getcwd(now, sizeof now));
    EXPECT_STREQ(now, before);
    // Relative names given before "--dir" are taken inside it as well: the
    // files are only opened later.
    parse({"--config", "own.xml", "--dir", "sub"});
    ASSERT_TRUE(getcwd(now, sizeof now));
    EXPECT_EQ(std::string(now), std::string(before) + "/sub");
    // The name is kept as it was typed, not made absolute against the old directory.
    EXPECT_EQ(S(settings_file_name), "own.xml");
    ASSERT_EQ(chdir(before), 0);
}

// Spaces around the number are ignored. A setting of "0" gives the same result as one that is no
// number, so both mean that no mask is applied.
TEST(affinity, mask_of_setting) {
    EXPECT_EQ(affinity_mask_of(str("3")), 3u);
    EXPECT_EQ(affinity_mask_of(str(" 12 ")), 12u);
    // No mask (empty, or no number): 0, the affinity is left as it is.
    EXPECT_EQ(affinity_mask_of(str("abc")), 0u);
    EXPECT_EQ(affinity_mask_of(str("")), 0u);
    EXPECT_EQ(affinity_mask_of(str("  ")), 0u);
    EXPECT_EQ(affinity_mask_of(str("0")), 0u);
    // All 32 bits set: the value is above the range of a signed int and must come through without
    // being cut.
    EXPECT_EQ(affinity_mask_of(str("4294967295")), 4294967295u);
}

}  // namespace
