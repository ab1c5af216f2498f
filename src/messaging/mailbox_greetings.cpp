/*
 * Maps a selector from the user pages to one recording file and the setting that goes with it,
 * then stores, reads, deletes or links that recording. parse_selector is the gate: each operation
 * passes through it and stops at none, so a path is built only from a checked kind and digit.
 * Storing writes the file before the setting that announces it; deleting removes the file and then
 * withdraws the setting. The state lives in the files and settings, and nothing is kept here
 * between calls.
 */
#include "messaging/mailbox_greetings.h"

#include <algorithm>
#include <vector>

#include "codecs/wav_format.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/file.h"
#include "core/text.h"
#include "messaging/voice_messages.h"

namespace {

enum class recording { none, personal, name, ringback };

// The kind of recording the selector names; for a personal greeting its
// number ("1" to "5") goes to `number`.
recording parse_selector(int account, const str& selector, str& number) {
    if (!is_extension(account)) return recording::none;
    if (selector == "name") return recording::name;
    if (selector == "ringback") return recording::ringback;
    // The length is fixed at 9, so "personal3" gives "3", while "personal6" and "personal12" both
    // end as none.
    if (selector.length() == 9 && selector.left(8) == "personal") {
        char c = selector.at(8);
        if (c >= '1' && c <= '5') {
            number = selector.substr(8);
            return recording::personal;
        }
    }
    return recording::none;
}

str path_of(int account, recording kind, const str& number) {
    switch (kind) {
    case recording::personal: return personal_greeting_path(account, number);
    case recording::name: return name_recording_path(account);
    case recording::ringback: return ringback_recording_path(account);
    default: return str();
    }
}

// Compares whole words of the setting, so the order of the list and extra blanks do not matter.
bool listed(int account, const str& number) {
    for (const str& w : split_to_list(get_extension_setting(account, str("personal_greetings")), " \t"))
        if (w == number) return true;
    return false;
}

}  // namespace

bool store_greeting_upload(int account, const str& selector, const str& data) {
    str number;
    recording kind = parse_selector(account, selector, number);
    // All checks come before the write, so a rejected upload leaves the present recording in
    // place.
    if (kind == recording::none || data.empty() || !is_valid_wav(data)) return false;
    str path = path_of(account, kind, number);
    // After a failed write the settings stay as they were and do not announce a recording that was
    // not stored.
    if (!write_file(data, path)) return false;
    if (kind == recording::personal) {
        // Uploading over a listed greeting must not list it twice. Adding 2 to "1 3" gives "1 3
        // 2"; adding it to an empty list gives " 2" with a leading blank.
        if (!listed(account, number)) {
            str old = get_extension_setting(account, str("personal_greetings"));
            set_extension_setting(account, str("personal_greetings"), old + " " + number);
        }
    } else if (kind == recording::name) {
        set_extension_setting(account, str("name_use"), str("true"));
    } else {
        // This setting holds the path itself, not a flag or a number.
        users.set(account, str("rf"), path, true, true);
    }
    return true;
}

void delete_greeting_file(int account, const str& selector) {
    str number;
    recording kind = parse_selector(account, selector, number);
    if (kind == recording::none) return;
    remove_file(path_of(account, kind, number));
    if (kind == recording::personal) {
        std::vector<str> words = split_to_list(get_extension_setting(account, str("personal_greetings")), " \t");
        // Sorting has to come first because std::unique only drops neighbours. Deleting 1 from "3
        // 1 3" leaves "3".
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end(), [](const str& a, const str& b) { return a == b; }),
                    words.end());
        str kept;
        for (const str& w : words) {
            if (w.empty() || w == number) continue;
            kept += kept.empty() ? w : str(" ") + w;
        }
        set_extension_setting(account, str("personal_greetings"), kept);
    } else if (kind == recording::name) {
        // With this off, prompts such as the one from recipient_prompt speak the number instead of
        // the name.
        set_extension_setting(account, str("name_use"), str("false"));
    } else {
        users.set(account, str("rf"), str(), true, true);
    }
}

str read_greeting_file(int account, const str& selector) {
    str number;
    recording kind = parse_selector(account, selector, number);
    if (kind == recording::none) return str();
    return read_file(path_of(account, kind, number), true);
}

str greeting_file_if_present(int account, const str& selector) {
    str number;
    recording kind = parse_selector(account, selector, number);
    if (kind == recording::none) return str();
    str path = path_of(account, kind, number);
    if (!file_not_empty(path)) return str();
    if (kind == recording::personal && !listed(account, number)) return str();
    return path;
}

str greeting_links_html(int account, const str& selector, const str& page) {
    // Past this point the selector is one of seven fixed words, so it goes into the links as it
    // is.
    if (greeting_file_if_present(account, selector).empty()) return str();
    return str::format(
        "<a href=\"playback.wav?file=%s\" class=\"cText\" target=\"_blank\"><img src=\"img/speaker.gif\"/></a>"
        "<a href=\"%s?deletewav=true&file=%s\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" "
        "/></a>",
        selector, page, selector);
}
