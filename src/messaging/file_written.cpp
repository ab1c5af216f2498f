// What waits for a file the media side has finished writing (see
// notice_services.h).
#include <climits>

#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/time.h"
#include "codecs/wav_writer.h"
#include "messaging/account_notices.h"
#include "messaging/email_service.h"
#include "messaging/mailbox_services.h"
#include "messaging/messaging_listeners.h"
#include "messaging/notice_services.h"

namespace {

// Whole seconds since the message's start ("seconds.milliseconds"); 0 for a
// start in the future (clock set back).
str seconds_since_start(int message) {
    timestamp start = timestamp::from_text(messages.get(message, str("start")));
    timestamp now = timestamp::now();
    uint64_t seconds = now > start ? now.seconds_since(start) : 0;
    return str::format("%d", seconds > INT_MAX ? INT_MAX : (int)seconds);
}

}  // namespace

void on_file_written(const str& path) { handle_written_file(path); }

void handle_written_file(const str& name) {
    if (name.empty()) {
        log_app(5, str("FileWritten without a file name"));
        return;
    }
    int message = messages.find(str("filename"), name);
    if (message > 0) {
        str type = messages.get(message, str("type"));
        // Read first: sending the e-mail may remove the row.
        str call_id = messages.get(message, str("callid"));
        if (type == "page") {
            messages.set(message, str("new"), str("false"), true, false);
            // The owner's phones hear it through a paging call; nothing is posted.
            page_recorded.notify(messages.get(message, str("user")).to_int());
            return;
        }
        if (type == "rec") {
            messages.set(message, str("duration"), seconds_since_start(message), false, false);
            messages.set(message, str("new"), str("false"), true, false);
            if (get_setting(s_send_recording) == "true") send_voicemail_email(message);
        } else if (type == "msg") {
            messages.set(message, str("duration"), seconds_since_start(message), true, false);
        }
        post_mailbox_file(call_id, name, str("mailbox"));
        return;
    }
    int whole = messages.find(str("comment"), name);
    if (whole > 0) {
        // A further part of a recording in progress joins the message's file.
        str target = messages.get(whole, str("filename"));
        if (!append_wav_file(target, target, name)) log_app(3, str::format("Could not append %s to %s", name, target));
        if (is_safe_relative_path(name)) remove_file(name, true);
        messages.set(whole, str("comment"), str(), true, false);
        return;
    }
    int wiper = wipers.find2(str("name"), name, str("context"), str("record"));
    if (wiper > 0) {
        str call_id = wipers.get(wiper, str("info"));
        wipers.delete_row(wiper);
        post_mailbox_file(call_id, name, str("record"));
        send_admin_email(s_email_new_recording, str("Recording available"),
                         str::format("The call with the Call-ID %s has been recorded. The file was written to %s.\r\n",
                                     call_id, name),
                         str());
        return;
    }
    log_app(5, str::format("File %s written", name));
}
