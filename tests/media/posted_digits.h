// The digits the legs posted to the call-control half as DialogDTMF, in
// order; empties the control queue.
#pragma once

#include <string>
#include <vector>

#include "core/mutex.h"
#include "link/link_frame.h"

inline std::vector<std::string> digits_posted() {
    mutex_holder h(ctrl_queue_mutex);
    std::vector<std::string> out;
    for (const str& e : ctrl_queue) {
        std::string t = e.to_string();
        size_t a = t.find("<DTMF>");
        if (t.find("DialogDTMF") != std::string::npos && a != std::string::npos)
            out.push_back(t.substr(a + 6, t.find("</DTMF>") - a - 6));
    }
    ctrl_queue.clear();
    return out;
}
