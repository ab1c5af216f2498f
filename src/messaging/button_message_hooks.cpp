// Stand-in until the star codes of button messages are built: the message is only logged.
#include "core/log.h"
#include "messaging/notice_services.h"

void handle_button_message(int registration_row, const str& from, const str& to, const str& body) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("Button message from %s to %s (registration %d) not handled yet", from, to,
                                          registration_row),
                  body);
}
