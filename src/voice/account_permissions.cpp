/*
 * Answers whether an extension's list column admits a target account, and which extension a
 * mailbox-prefixed number means. Both work from stored settings and change nothing.
 */
#include "voice/account_permissions.h"

#include "config/account_lists.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/pattern.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "config/extension_delays.h"

bool extension_permits(int extension, int target, const str& column, bool default_value) {
    return account_in_list(target, get_extension_setting(extension, column), default_value);
}

bool account_permits(int account, int target, const str& column, bool default_value) {
    return extension_permits(account, target, column, default_value);
}

int mailbox_prefix_account(int domain, const str& user) {
    str prefix = domains.get(domain, str("mb_prefix"));
    // An empty prefix is ruled out first, because it would match every number.
    if (prefix.empty() || user.left(prefix.length()) != prefix) return 0;
    // Tested after the prefix, so the log line appears only for numbers that do begin with it.
    if (!domains.get(domain, str("voicemail")).empty()) {
        if (log_enabled(LOG_APP, 7))
            write_log(LOG_APP, 7, str("Mailbox prefix ignored because external voicemail in use"), str::null);
        return 0;
    }
    // With prefix "8", the number "841" looks up account "41".
    int account = find_user(domain, user.substr(prefix.length()), false);
    if (!account || !is_extension(account)) return 0;
    return mailbox_enabled(account) ? account : 0;
}
