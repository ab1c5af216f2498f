// Reloads of the ring tones and the plug-and-play description while SIP and
// media threads read them without main_mutex: every reader sees a whole
// state, old or new, and the ThreadSanitizer build finds no race.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"
#include "config/ringtone_entries.h"

namespace {

std::string tones_text(int round) {
    std::string v = std::to_string(round);
    return "<ringtones><tone name=\"intercom\" type=\"intercom\"><vendor type=\"call-info\" ua=\"^snom\">" + v +
           "</vendor><vendor type=\"call-info\">" + v + "</vendor></tone>"
           "<tone name=\"internal\" type=\"internal\"><vendor>" + v + "</vendor></tone></ringtones>";
}

std::string description_text(int round) {
    std::string v = std::to_string(round);
    return "<plug-and-play><file name=\"a\"><pattern>a" + v + ".cfg</pattern><pnp-vendor>v" + v +
           "</pnp-vendor><pnp-url>u" + v + "</pnp-url></file></plug-and-play>";
}

TEST(description_reload, readers_see_whole_states_while_the_main_thread_reloads) {
    test_support::scratch_dir dir;
    test_support::reset_tables();
    load_ringtones(str::from(tones_text(0)));
    load_pnp_description(str::from(description_text(0)));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // As a leg does: the tone by the name it was given, its lines.
                str name = call_info_auto_answer;
                auto tones = ringtone_entries.get();
                auto it = tones->find(name);
                if (it == tones->end() || it->second.vendors.size() != 2 ||
                    it->second.vendors[0].value != it->second.vendors[1].value)
                    torn++;
                str value = it == tones->end() ? str() : it->second.vendors[0].value;
                // As the profile answer does: one entry's fields together.
                auto entries = pnp_entries.get();
                auto e = entries->find(str("a"));
                if (e == entries->end() || e->second.pnp_vendor.substr(1) != e->second.pnp_url.substr(1)) torn++;
                reads++;
            }
        });
    }
    while (reads.load() == 0) std::this_thread::yield();
    for (int round = 1; round <= 200; round++) {
        load_ringtones(str::from(tones_text(round)));
        load_pnp_description(str::from(description_text(round)));
        ringtone_name other;
        other.set(str::format("%d", round));
    }
    while (reads.load() < 1000) std::this_thread::yield();
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    auto tones = ringtone_entries.get();
    EXPECT_EQ(tones->at(str("internal")).vendors[0].value.to_string(), "200");
    ringtone_entries.set(ringtone_map());
    pnp_entries.set(pnp_entry_map());
    test_support::reset_tables();
}

}  // namespace
