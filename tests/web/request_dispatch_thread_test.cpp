// Stored files answered by connection threads without main_mutex while
// another thread changes the edited copies under it and a third answers
// pages through the dispatcher: every answer is whole and one of the
// copies that existed (run under ThreadSanitizer by the thread stage).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/table.h"
#include "config/process_options.h"
#include "core/main_mutex.h"
#include "web/http_request.h"

namespace {

// The length is passed along, so the text is taken by count and not up to a first zero byte.
str s(const std::string& t) { return str(t.data(), (int)t.size()); }

// The body starts four bytes after the start of the blank line's "\r\n\r\n". Output without one
// gives an empty text, which the dispatcher thread below counts as bad.
std::string body_of(const std::string& out) {
    size_t end = out.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : out.substr(end + 4);
}

TEST(lock_free_stored_files, answers_stay_whole_while_edited_copies_change_under_main_mutex) {
    test_support::scratch_dir dir;
    test_support::reset_tables();
    str saved_dir = http_override_directory;
    http_override_directory = str("html/");
    bool old_bypass = lock_bypass;
    // The switch and the override directory are globals, so both are saved here and put back at
    // the end.
    lock_bypass = false;
    std::filesystem::create_directories("html/js");
    std::ofstream("html/js/tool.css") << "override";
    std::ofstream("html/login.htm") << "login page";
    int row = 0;
    {
        // The inner block releases main_mutex before the threads start. Held any longer, it would
        // block the editor and the dispatcher, and the joins at the end would never return.
        mutex_holder h(main_mutex);
        row = webpages.create_row(false);
        webpages.set(row, str("name"), str("js/edited.css"), false, false);
        webpages.set(row, str("domain"), str(), false, false);
        webpages.set(row, str("content"), str("edit 0"), false, false);
    }
    const std::string stored = "GET /js/tool.css HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string edited = "GET /js/edited.css HTTP/1.1\r\nHost: h\r\n\r\n";
    std::atomic<bool> stop{false};
    // The threads only count failures; the single expectation runs in the main thread after all
    // joins.
    std::atomic<int> bad{0};
    constexpr int rounds = 300;
    std::vector<std::thread> connections;
    // Four threads with 300 rounds of three pipelined requests make 3600 answers read during the
    // edits.
    for (int t = 0; t < 4; t++) {
        connections.emplace_back([&] {
            for (int i = 0; i < rounds; i++) {
                http_request r(1, false);
                str bytes = s(stored + edited + stored);
                if (!r.on_input_without_main_mutex(bytes) || !bytes.empty()) bad++;
                std::string out = r.detached_output.to_string();
                // Three answers in order: the override file, an edit, the
                // override file.
                size_t first = out.find("override"), second = out.find("edit "), third = out.rfind("override");
                if (first == std::string::npos || second == std::string::npos || third == first ||
                    !(first < second && second < third))
                    bad++;
            }
        });
    }
    std::thread editor([&] {
        for (int i = 1; !stop.load(); i++) {
            // The holder lives for one round, so the mutex is free between edits. The texts run
            // from "edit 1" to "edit 9", then "edit 0" and around again.
            mutex_holder h(main_mutex);
            webpages.set(row, str("content"), s("edit " + std::to_string(i % 10)), false, false);
        }
    });
    std::thread dispatcher([&] {
        while (!stop.load()) {
            http_request r(1, false);
            // Unlike the connection threads, this one calls on_input, which is run with main_mutex
            // held.
            mutex_holder h(main_mutex);
            r.on_input(s("GET /js/edited.css HTTP/1.1\r\nHost: h\r\n\r\n"));
            if (body_of(r.detached_output.to_string()).rfind("edit ", 0) != 0) bad++;
        }
    });
    // The connection threads are joined before "stop" is set, so that edits go on for as long as
    // they read.
    for (auto& c : connections) c.join();
    stop = true;
    editor.join();
    dispatcher.join();
    EXPECT_EQ(bad.load(), 0);
    lock_bypass = old_bypass;
    http_override_directory = saved_dir;
}

}  // namespace
