// Host files are confined to host_root(); values are screened before they
// become lines of those files.
#include "config/host_root.h"

#include "config/settings.h"
#include "core/log.h"

str host_root() {
#ifdef TOLVARD_APPLIANCE
    return str("/");
#else
    return str("host");
#endif
}

// The two parts are joined without a separator, so system_path must begin with "/".
str host_path(const char* system_path) {
#ifdef TOLVARD_APPLIANCE
    return str(system_path);
#else
    return str("host") + str(system_path);
#endif
}

// Stops at the first refused byte. An empty value passes because the loop never runs, and bytes
// above 0x7f pass as well.
bool is_safe_host_value(const str& value, bool word) {
    for (int i = 0; i < value.length(); i++) {
        unsigned c = value.at(i);
        if (c < 0x20 || c == 0x7f) return false;
        switch (c) {
            case '"': case '\'': case '{': case '}': case ';': case '#': case '\\':
                return false;
            case ' ': case '(': case ')': case '$':
                if (word) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

str host_setting(int index, const char* file, bool word) {
    str value = get_setting(index);
    if (is_safe_host_value(value, word)) return value;
    // Only the setting's name is logged, not its value. The caller gets the same empty text as for
    // an unset setting.
    if (log_enabled(LOG_GENERAL, 0))
        write_log(LOG_GENERAL, 0,
                  str::format("Host files: setting %s holds a character that does not belong in %S; left out",
                              get_setting_name(index), file),
                  str::null);
    return str();
}
