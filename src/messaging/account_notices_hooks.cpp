// Stand-in until message waiting and the account e-mails are built: each
// request is only written down in messaging_requests.
#include "core/str.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"

namespace {
void note(const char* what, int a, int b) { note_messaging_request(str::format("%S %d %d", what, a, b)); }
}  // namespace

void send_mailbox_full_email(int account, int messages) { note("send_mailbox_full_email", account, messages); }
void send_missed_call_email(int account, int cobj) { note("send_missed_call_email", account, cobj); }
void call_cell_phones_for_mwi(int account) { note("call_cell_phones_for_mwi", account, 0); }
