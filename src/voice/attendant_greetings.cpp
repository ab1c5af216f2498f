// Attendant greeting recordings and the flag-guarded greeting choice.
#include "voice/attendant_greetings.h"

#include "config/lookup.h"
#include "config/table.h"
#include "core/file.h"
#include "voice/service_flags.h"

// Maps a recording name to a file in "recordings" and works on that file and on the attendants
// cell of the same name. Reading, listing and deleting all go through recording_file, which gives
// an empty path for a name that is not a recording, and they stop there. The choice of a guarded
// prompt is separate: it reads only the attendants row and the service flag that the guard names.
str attendant_greeting_file(int account) { return str::format("recordings/att%d.wav", account); }

str attendant_prompt_file(int account, const str& number) {
    return str::format("recordings/att%s_%d.wav", number, account);
}

bool is_attendant_recording_name(const str& name) {
    if (name == "wavfile") return true;
    // The length test refuses a bare "wf", which has no number after it.
    return name.length() > 2 && name.left(2) == "wf" && name.substr(2).is_integer();
}

namespace {

// The file of a recording name; empty for any other name.
str recording_file(int account, const str& name) {
    if (!is_attendant_recording_name(name)) return str();
    if (name == "wavfile") return attendant_greeting_file(account);
    // The number is the text after "wf": "wf3" of account 12 becomes "recordings/att3_12.wav".
    return attendant_prompt_file(account, name.substr(2));
}

}  // namespace

str attendant_recording_path(int account, const str& name) {
    str path = recording_file(account, name);
    // A missing file and an empty one both count as no recording, so no links are shown for them.
    if (path.empty() || file_size(path) <= 0) return str();
    return path;
}

str read_attendant_recording(int account, const str& name) {
    str path = recording_file(account, name);
    if (path.empty()) return str();
    return read_file(path, true);
}

str attendant_recording_links(int account, const str& name, const str& page) {
    if (attendant_recording_path(account, name).empty()) return str();
    // The name is "wavfile" or "wf" with an integer text and the page is
    // ours: nothing in them needs escaping.
    return str::format("<a href=\"playback.wav?file=%s\" target=\"_blank\"><img src=\"img/speaker.gif\"/></a>"
                       "<a href=\"%s?deletewav=true&file=%s\" onclick=\"return confirm_delete();\">"
                       "<img src=\"img/delete.gif\" /></a>",
                       name, page, name);
}

void delete_attendant_recording(int account, const str& name) {
    str path = recording_file(account, name);
    if (path.empty()) return;
    remove_file(path);
    // The attendants row is found through the account's users.id. With 0 there is no row to clear,
    // and only the file goes.
    int row = users.get(account, str("id")).to_int();
    if (row != 0) attendants.set(row, name, str(), true, true);
}

bool attendant_flagged_prompt(int domain, int row, const str& prompt_column, const str& guard_column, str& out) {
    str cell = attendants.get(row, prompt_column);
    if (cell.empty()) return false;
    if (guard_column.empty()) {
        out = cell;
        return true;
    }
    str guard = attendants.get(row, guard_column);
    // An empty guard column name means the prompt needs no guard, but an empty cell in a named
    // guard column switches the prompt off. out is written only when the answer is true.
    if (guard.empty()) return false;
    int flag = find_user(domain, guard, false);
    if (flag <= 0) return false;
    if (srvflag_state(flag) != "true") return false;
    out = cell;
    return true;
}
