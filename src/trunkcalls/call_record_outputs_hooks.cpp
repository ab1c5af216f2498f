// Stand-in for the call record e-mails, files and text records until they are built: each output is logged and not made.
#include "trunkcalls/call_record_outputs.h"

#include "core/log.h"

namespace {

void skipped(const str& what) {
    if (log_enabled(LOG_TRUNK, 5)) write_log(LOG_TRUNK, 5, str::format("CDR: %s not made yet", what), str::null);
}

}  // namespace

void send_extension_cdr_email(int cdre_row) { skipped(str::format("e-mail of record %d", cdre_row)); }
void send_cdr_mail(int, int leg, const str& addresses) {
    skipped(str::format("e-mail of leg %d to %s", leg, addresses));
}
void write_cdr_file_line(int, int leg, const str& file_name) {
    skipped(str::format("file line of leg %d in %s", leg, file_name));
}
void send_cdr_text_record(int, int leg, const str& destination) {
    skipped(str::format("text record of leg %d to %s", leg, destination));
}
