// The messages of the mailboxes: rows of `messages` with their WAV files in
// "recordings", the names of the other per-account recordings, and the
// escape destination offered to a caller in a mailbox.
//
// Files go through the media side (DeleteFile), which owns the audio files;
// copies of a message in other mailboxes name the same file, so a file goes
// only with the last row that names it.
//
// Caller holds main_mutex.
#pragma once

#include "config/recording_paths.h"
#include "core/str.h"

// The counters of one mailbox's listing.
struct message_counts {
    int new_count = 0;
    int heard = 0;
    int new_urgent = 0;
    int heard_urgent = 0;
    int new_private = 0;
    int heard_private = 0;
};

// A new message of the type in the account's mailbox for the call object:
// user, from and to of the call, start now, new "true", file
// "recordings/msg<row>.wav"; saved once. The row id (the file is not
// there yet: the caller records into it).
int create_message(int cobj, int account, const str& type);
// Deletes the row; its file goes too unless another row still names it.
void delete_voicemail_message(int message);
// The account's listed messages, "id:ordinal" blank-separated, unheard
// first, each group in row-id order, ordinals counted in row-id order.
// Rows of any type whose file has been missing or empty for more than 60 s
// since their start are deleted; "rec" and "msg" rows are not listed.
str load_message_list(int account, message_counts& counts);
// Marks every message of the Call-ID heard and recounts each owner. An
// empty Call-ID marks nothing: it would reach unrelated mailboxes.
void mark_messages_heard(const str& call_id);
// Deletes every message of the Call-ID (a message and its copies in other
// mailboxes), files with their last row, and recounts each owner. An empty
// Call-ID deletes nothing: it would reach unrelated mailboxes.
void delete_messages_of_call(const str& call_id);
// "MM:SS" below an hour, else "H:MM:SS".
str duration_text(int seconds);

str comment_recording_path(int message);

// extensions.mailbox_escape of the account, else domains.mailbox_escape.
str get_mailbox_escape(int domain, int account);
