// The service commands: their log lines, and that outside an appliance build
// nothing reaches the host (no shell, no sync, no reboot is even linked).
#include "frame/system_commands.h"

#include "frame/host_control.h"
#include "frame_fixture.h"

namespace {

struct system_commands : frame_test {
    void SetUp() override {
        frame_test::SetUp();
        // An appliance build would run the host's scripts and reboot the
        // machine running the tests.
        ASSERT_FALSE(host_control_enabled()) << "the unit tests must not run in an appliance build";
    }
};

TEST_F(system_commands, shell_operations_log_first_and_are_refused) {
    struct c {
        int (*operation)();
        const char* text;
        const char* command;
    } cases[] = {
        {restart_system_services, "Restarting the system services", "/usr/local/Zintrax/util/restart_services.sh"},
        {upgrade_pbx, "Upgrading PBX", "/usr/local/Zintrax/util/upgrade.sh"},
        {restart_pbx, "Restaring PBX", "/etc/init.d/Zintrax restart"},
        {stop_pbx, "Stopping PBX", "/etc/init.d/Zintrax stop"},
    };
    for (const c& x : cases) {
        test_support::marked_log log(true);
        EXPECT_EQ(x.operation(), -1) << x.text;
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   x.text, std::string("Host control: shell command \"") + x.command +
                                               "\" refused, not an appliance build"}));
    }
}

TEST_F(system_commands, refused_reboot_and_power_off_log_reboot_failed_and_return) {
    {
        test_support::marked_log log(true);
        reboot_system();
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"Host control: reboot refused, not an appliance build",
                                                         "Reboot failed"}));
    }
    {
        test_support::marked_log log(true);
        shutdown_system();
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"Host control: power-off refused, not an appliance build",
                                                         "Reboot failed"}));
    }
}

// The exchange links the service commands, yet system(), sync() and
// reboot() are not among what it imports. (The test programs themselves run
// shell commands, so it is tolvard that is read, from beside this program.)
TEST_F(system_commands, host_calls_are_not_even_linked_into_tolvard) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string program = std::filesystem::path(self).parent_path() / "tolvard";
    ASSERT_TRUE(exists(program)) << program << " is not built";
    auto linked = run_shell("nm -C '" + program + "'");
    ASSERT_EQ(linked.first, 0) << "nm (Debian package binutils) is needed: " << linked.second;
    ASSERT_NE(linked.second.find("host_reboot(bool)"), std::string::npos) << "the service commands are not linked";
    auto nm = run_shell("nm -D --undefined-only '" + program + "'");
    ASSERT_EQ(nm.first, 0) << nm.second;
    ASSERT_NE(nm.second.find("__libc_start_main"), std::string::npos) << "nm listed no imports:\n" << nm.second;
    std::istringstream lines(nm.second);
    std::string line;
    while (std::getline(lines, line)) {
        std::string name = line.substr(line.find_last_of(' ') + 1);
        name = name.substr(0, name.find('@'));
        EXPECT_TRUE(name != "system" && name != "sync" && name != "reboot") << line;
    }
}

}  // namespace
