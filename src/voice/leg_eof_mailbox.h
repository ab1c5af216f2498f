// The end of the announcement on a leg that waits for its confirmation key
// "N mailbox" (legs.symbol): the caller goes to the mailbox.
//
// Caller holds main_mutex.
#pragma once

// When the leg's symbol has a first word and its second word is "mailbox":
// runs the call object's timer "mailbox" on its primary leg and answers
// true; false otherwise (nothing done).
bool leg_eof_to_mailbox(int leg);
