#include "calls/call_diversion.h"

#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"

void cobj_set_diversion(int cobj, int account, const str& reason) {
    if (!cobjs.has_row(cobj)) return;
    str name = account > 0 ? get_user_name(account) : str();
    if (name.empty()) {
        if (log_enabled(LOG_APP, 5))
            write_log(LOG_APP, 5, str::format("Diversion: no account %d for call object %d", account, cobj),
                      str::null);
        return;
    }
    str value;
    if (get_setting(s_diversion_style) == "sip") {
        value = get_user_name_addr(account, str());
        // The reason and the other parameters belong to the header, not to
        // the URI: a bare URI is put in angle brackets.
        if (value.find("<") < 0) value = str::format("<%s>", value);
    } else {
        value = str::format("<tel:%s>", name);
    }
    // The reason is the caller's token; a line end in it would end the header.
    str token = reason.word(0, str::lws);
    value += str::format(";reason=%s;screen=no;privacy=off", token);
    cobjs.set(cobj, str("diversion"), value, true, true);
}
