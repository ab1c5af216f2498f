// Stand-in for the mailbox messages until voicemail is built: the row is made with its file name; nobody is notified.
#include "config/table.h"
#include "core/time.h"
#include "messaging/voice_messages.h"
#include "sip/constants.h"

int create_message(int cobj, int account, const str& type) {
    int row = messages.create_row(false);
    messages.set(row, str("user"), str::format("%d", account), false, false);
    messages.set(row, str("from"), cobjs.get(cobj, str("from")), false, false);
    messages.set(row, str("to"), cobjs.get(cobj, str("to")), false, false);
    messages.set(row, str("start"), timestamp::now().to_text(), false, false);
    messages.set(row, str("new"), str("true"), false, false);
    messages.set(row, str("type"), type, false, false);
    messages.set(row, str("filename"), str::format("%s/%s%d.wav", c_recordings, c_msg, row), true, true);
    return row;
}
