// FileWritten: the exact text, and a file name that reads back unchanged.
#include <gtest/gtest.h>

#include "link/file_events.h"
#include "link/link_frame.h"
#include "link_test_util.h"

using namespace link_test;

TEST(FileEvents, FileWrittenText) {
    clear_queues();
    ctrl_file_written(str("recordings/17-a&b<c>.wav"));
    std::vector<std::string> e = take_ctrl_queue();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("<sns:FileWritten><File>recordings/17-a&amp;b&lt;c&gt;.wav</File></sns:FileWritten>"),
              std::string::npos);
    EXPECT_EQ(message_values(e, "FileWritten")["File"], "recordings/17-a&b<c>.wav");
}
