/*
 * Keeps rows of `messages` and the WAV files they name in step. Several rows may name one file, so
 * the deleting functions ask file_unreferenced before the file goes. Listing a mailbox also cleans
 * it: load_message_list drops rows whose recording is missing or empty once they are old enough.
 * The functions working by Call-ID touch every mailbox holding a copy and refresh each owner's
 * indicator after the change.
 */
#include "messaging/voice_messages.h"

#include <sys/stat.h>

#include <climits>
#include <string>

#include "config/lookup.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/time.h"
#include "link/media_commands.h"
#include "messaging/account_notices.h"
#include "messaging/mailbox.h"
#include "sip/constants.h"

namespace {

// No row other than `except` names the file.
bool file_unreferenced(const str& file, int except) {
    // Two rows are enough to decide: at most one of them can be `except`, so a second one proves
    // another reference.
    for (int row : messages.select(str("filename"), file, 2, 0, false))
        if (row != except) return false;
    return true;
}

// A regular file with content. One stat() per message: listing a big
// mailbox is mostly this check.
bool has_content(const str& path) {
    if (path.empty()) return false;
    std::string p(path.c_data(), path.length());
    // stat() would stop at an embedded NUL and check a different, shorter path.
    if (p.find('\0') != std::string::npos) return false;
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

int create_message(int cobj, int account, const str& type) {
    int row = messages.create_row(false);
    messages.set(row, str("user"), decimal(account), false, false);
    messages.set(row, str("from"), cobjs.get(cobj, str("from")), false, false);
    messages.set(row, str("to"), cobjs.get(cobj, str("to")), false, false);
    messages.set(row, str("start"), timestamp::now().to_text(), false, false);
    // The row id makes the file name unique, so the row has to exist before the name can be
    // formed.
    messages.set(row, str("filename"), str::format("%s/%s%d.wav", c_recordings, c_msg, row), false, false);
    messages.set(row, str("new"), str("true"), false, false);
    // Only this last set passes true for its flags, so the row is saved once, with its fields
    // complete.
    messages.set(row, str("type"), type, true, true);
    return row;
}

void delete_voicemail_message(int message) {
    if (!messages.has_row(message)) return;
    str file = messages.get(message, str("filename"));
    // Name and sharing are settled while the row still exists; after delete_row the name could no
    // longer be read.
    bool shared = !file.empty() && !file_unreferenced(file, message);
    messages.delete_row(message);
    if (!file.empty() && !shared) srv_delete_file(file);
}

void mailbox::check_references(const str& file, bool through_media) {
    // No row is excepted here, so the caller must have deleted its own row first; otherwise that
    // row counts as a reference and the file stays.
    if (file.empty() || !file_unreferenced(file, 0)) return;
    if (through_media)
        srv_delete_file(file);
    else
        remove_file(file);
}

str load_message_list(int account, message_counts& counts) {
    counts = message_counts();
    const int c_file = messages.column_index(str("filename")), c_start = messages.column_index(str("start")),
              c_type = messages.column_index(str("type")), c_urgent = messages.column_index(str("urgent")),
              c_new = messages.column_index(str("new"));
    str fresh, heard;
    int ordinal = 1;
    timestamp now = timestamp::now();
    for (int row : messages.select(str("user"), decimal(account), INT_MAX, 0, false)) {
        str file = messages.get_at(row, c_file);
        // A row without usable audio is still listed during its first 60 seconds, since the row is
        // created before its recording. At age 60 it stays, at 61 it is deleted.
        if (!has_content(file)) {
            timestamp start = timestamp::from_text(messages.get_at(row, c_start));
            // A start in the future (clock set back) counts as age 0.
            uint64_t seconds = now > start ? now.seconds_since(start) : 0;
            // Clamped before the cast, as a very old start would overflow int.
            int age = seconds > INT_MAX ? INT_MAX : (int)seconds;
            if (age > 60) {
                if (log_enabled(LOG_APP, 5))
                    write_log(LOG_APP, 5,
                              str::format("Message file %s was removed (age=%d), removing associated message", file,
                                          age),
                              str::null);
                messages.delete_row(row);
                continue;
            }
        }
        str type = messages.get_at(row, c_type);
        // Tested after the cleanup, so stale rows of these types are deleted as well; the rows
        // skipped here use up no ordinal.
        if (type == "rec" || type == "msg") continue;
        str urgency = messages.get_at(row, c_urgent);
        bool urgent = urgency == "urgent", priv = urgency == "private";
        bool is_heard = messages.get_at(row, c_new) == "false";
        str& group = is_heard ? heard : fresh;
        if (!group.empty()) group += ' ';
        group += str(row, 0);
        group += ':';
        // The ordinal follows row order across both groups, not the position in the result: rows 5
        // (heard), 8 (new) and 9 (heard) give "8:2 5:1 9:3".
        group += str(ordinal++, 0);
        if (is_heard) {
            counts.heard++;
            // The bool adds 1 or 0, so urgent and private messages are counted within the heard
            // total, not beside it.
            counts.heard_urgent += urgent;
            counts.heard_private += priv;
        } else {
            counts.new_count++;
            counts.new_urgent += urgent;
            counts.new_private += priv;
        }
    }
    if (fresh.empty()) return heard;
    if (heard.empty()) return fresh;
    return fresh + str(" ") + heard;
}

void mark_messages_heard(const str& call_id) {
    if (call_id.empty()) return;
    for (int row : messages.select(str("callid"), call_id, INT_MAX, 0, false)) {
        messages.set(row, str("new"), str("false"), true, true);
        update_vm_indicator(messages.get(row, str("user")).to_int());
    }
}

void delete_messages_of_call(const str& call_id) {
    if (call_id.empty()) return;
    for (int row : messages.select(str("callid"), call_id, INT_MAX, 0, false)) {
        // Read before the deletion, because the indicator is updated afterwards and the row is
        // gone by then.
        int owner = messages.get(row, str("user")).to_int();
        delete_voicemail_message(row);
        update_vm_indicator(owner);
    }
}

str duration_text(int seconds) {
    if (seconds < 0) seconds = 0;
    // 3599 gives "59:59" and 3600 gives "1:00:00"; the hours are not padded.
    if (seconds < 3600) return str::format("%02d:%02d", seconds / 60, seconds % 60);
    return str::format("%d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

str comment_recording_path(int message) { return str::format("%s/comment%d.wav", c_recordings, message); }

str get_mailbox_escape(int domain, int account) {
    // An empty account setting counts as unset, so an account cannot switch off its domain's
    // escape by leaving it blank.
    str escape = get_extension_setting(account, str("mailbox_escape"));
    if (!escape.empty()) return escape;
    return domains.get(domain, str("mailbox_escape"));
}
