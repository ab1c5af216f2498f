// Voicemail and e-mail services that start-up and the main loop call.
#pragma once

#include "core/str.h"

// Mails an administrator e-mail to the addresses of setting
// email_list_performance (send_system_email), unless the setting that
// governs the event is exactly "false".
void send_admin_email(int event_setting, const str& subject, const str& body, const str& attachment);
// Body of the e-mail thread; never returns.
void run_email_client();
