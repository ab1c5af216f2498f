// The audio file tests that follow a recording to the link: the FileWritten
// events the audio file thread posts through the codecs' listener, which the
// frame's wiring hands to the link's writer.
#pragma once

#include <string>
#include <vector>

#include "../codecs/audio_test_util.h"
#include "core/mutex.h"
#include "core/str.h"
#include "link/link_frame.h"

namespace audio_test {

// Empties the request queue, the cache and the control queue.
inline void reset_audio_and_events() {
    reset_audio();
    mutex_holder h(ctrl_queue_mutex);
    ctrl_queue.clear();
}

// The File values of the FileWritten events queued so far (taken off).
inline std::vector<std::string> take_file_written() {
    mutex_holder h(ctrl_queue_mutex);
    std::vector<std::string> out;
    for (const str& e : ctrl_queue) {
        std::string t = S(e);
        size_t a = t.find("<sns:FileWritten><File>");
        if (a == std::string::npos) continue;
        a += 23;
        out.push_back(t.substr(a, t.find("</File>", a) - a));
    }
    ctrl_queue.clear();
    return out;
}

}  // namespace audio_test
