// Stored pages: a page recorded in a paging group's record mode is a
// message of type "page" of the group, played to the group afterwards, one
// at a time per group. A delivery that fails (or is cut short 3 times) is
// reported by e-mail ("Page playback failed") and the page deleted.
//
// Caller holds main_mutex.
#pragma once

// Starts the delivery of the group's next waiting page unless one is
// running.
void start_page_message(int account);
// Mails the failure of a page's delivery (unless email_page_failure is
// "false") and deletes the page.
void send_page_failure_mail(int message);
// A page played to the end: its row and file are deleted.
void page_delivered(int message);
