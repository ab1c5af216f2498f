// Stand-in for the mailbox dialogue's events until voicemail is built: each event is logged.
#include "core/log.h"
#include "messaging/mailbox.h"

namespace {

void event(const char* what, int cobj) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("mailbox %S for call object %d not handled yet", what, cobj), str::null);
}

}  // namespace

void mailbox::on_hangup() { event("hang-up", cobj_); }
void mailbox::on_dtmf(const str&) { event("key", cobj_); }
void mailbox::on_eof() { event("end of playback", cobj_); }
void mailbox::on_timeout(const str&, const str&) { event("timeout", cobj_); }
