// The media thread's start: round-robin scheduling and the processor set of
// setting affinity_mask, each tried and logged whether refused or granted.
// Each runs on a thread of its own so the test program keeps its own.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "config/settings.h"
#include "frame/command_line.h"
#include "../common/test_support.h"

TEST(MediaThreadStart, ARefusedPriorityIsLogged) {
    // Without CAP_SYS_NICE (capabilities belong to the thread) and with a
    // real-time priority limit of 0, round-robin scheduling is refused.
    rlimit old_limit;
    getrlimit(RLIMIT_RTPRIO, &old_limit);
    rlimit none = old_limit;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    test_support::marked_log log(true);
    int policy = -1;
    std::thread t([&] {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        syscall(SYS_capget, &header, caps);
        caps[0].effective &= ~(1u << CAP_SYS_NICE);
        syscall(SYS_capset, &header, caps);
        set_media_thread_priority();
        sched_param p;
        pthread_getschedparam(pthread_self(), &policy, &p);
    });
    t.join();
    setrlimit(RLIMIT_RTPRIO, &old_limit);
    EXPECT_NE(policy, SCHED_RR);
    EXPECT_EQ(log.count("Could not set scheduling priority"), 1);
}

TEST(MediaThreadStart, TheLogSaysWhetherThePriorityWasSet) {
    test_support::marked_log log(true);
    int policy = -1;
    std::thread t([&] {
        set_media_thread_priority();
        sched_param p;
        pthread_getschedparam(pthread_self(), &policy, &p);
    });
    t.join();
    // Granted only with the privilege for it.
    if (policy == SCHED_RR) {
        std::string line = "Set scheduling priority to " + std::to_string(sched_get_priority_min(SCHED_RR));
        EXPECT_EQ(log.count(line), 1);
    } else {
        EXPECT_EQ(log.count("Could not set scheduling priority"), 1);
    }
}

TEST(MediaThreadStart, ProcessorSetFromTheSetting) {
    str old = get_setting(s_affinity_mask);
    test_support::marked_log log(true);
    set_setting_raw(s_affinity_mask, str("1"));
    cpu_set_t granted;
    CPU_ZERO(&granted);
    std::thread([&] {
        set_process_affinity();
        sched_getaffinity(0, sizeof granted, &granted);
    }).join();
    EXPECT_EQ(log.count("Set process affinity to 1"), 1);
    EXPECT_EQ(CPU_COUNT(&granted), 1);
    EXPECT_TRUE(CPU_ISSET(0, &granted));

    // Processor 30 alone: refused on a machine with 30 processors or fewer.
    if (sysconf(_SC_NPROCESSORS_CONF) > 30) {
        printf("machine fact: more than 30 processors, the refusal is not tried\n");
    } else {
        set_setting_raw(s_affinity_mask, str("1073741824"));
        std::thread([] { set_process_affinity(); }).join();
        EXPECT_EQ(log.count("Set process affinity to 1073741824 failed"), 1);
    }
    set_setting_raw(s_affinity_mask, old);
}

TEST(MediaThreadStart, NoMaskLeavesTheProcessorSetUnchanged) {
    str old = get_setting(s_affinity_mask);
    test_support::marked_log log(true);
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // The test runs on one processor or more; a thread that starts on the
    // last of them and has no mask must stay there, never move to 0.
    int last = -1;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &before)) last = i;
    ASSERT_GE(last, 0);
    struct mask_case {
        const char* setting;
        const char* line;
    } cases[] = {{"", "Process affinity left unchanged"},
                 {"abc", "affinity_mask abc names no processor, affinity left unchanged"},
                 {"0", "affinity_mask 0 names no processor, affinity left unchanged"}};
    for (const mask_case& c : cases) {
        set_setting_raw(s_affinity_mask, str(c.setting));
        cpu_set_t after;
        CPU_ZERO(&after);
        std::thread([&] {
            cpu_set_t own;
            CPU_ZERO(&own);
            CPU_SET(last, &own);
            ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
            set_process_affinity();
            sched_getaffinity(0, sizeof after, &after);
        }).join();
        EXPECT_EQ(CPU_COUNT(&after), 1) << c.setting;
        EXPECT_TRUE(CPU_ISSET(last, &after)) << c.setting;
        EXPECT_EQ(log.count(c.line), 1) << c.setting;
    }
    EXPECT_EQ(log.count("Set process affinity"), 0);
    set_setting_raw(s_affinity_mask, old);
}
