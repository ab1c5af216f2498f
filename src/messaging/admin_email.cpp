#include "messaging/email_service.h"

#include <unistd.h>

#include "config/settings.h"
#include "core/log.h"
#include "messaging/system_email.h"

void send_admin_email(int event_setting, const str& subject, const str& body, const str& attachment) {
    // Only exactly "false" switches an event off; an empty setting lets it go.
    if (get_setting(event_setting) == "false") return;
    send_system_email(get_setting(s_email_list_performance), subject, body, attachment);
}

