#include "core/file_names.h"

bool is_safe_file_name(const str& name) {
    str n = name.trim(' ');
    if (n.empty()) return false;
    unsigned first = n.at(0);
    if (first == '/' || first == '\\' || first == '.') return false;
    if (n.find("..") >= 0) return false;
    for (int i = 0; i < n.length(); i++) {
        unsigned c = n.at(i);
        // A backslash is an ordinary byte on this system, but a name that
        // holds one means another system's path; a colon begins a second
        // part (a drive, a scheme or a stream name).
        if (c < 32 || c == 127 || c == '\\' || c == ':') return false;
    }
    return true;
}
