// Stand-in for the call record e-mails until they are built: each e-mail is logged and not sent.
#include "trunkcalls/call_record_outputs.h"

#include "core/log.h"

namespace {

void skipped(const str& what) {
    if (log_enabled(LOG_TRUNK, 5)) write_log(LOG_TRUNK, 5, str::format("CDR: %s not made yet", what), str::null);
}

}  // namespace

void send_extension_cdr_email(int cdre_row) { skipped(str::format("e-mail of record %d", cdre_row)); }
void send_cdr_mail(const cdr_values&, const str& addresses) { skipped(str::format("e-mail to %s", addresses)); }
