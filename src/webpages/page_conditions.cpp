/*
 * Answers a template's named condition from a constant table that pairs each name with a kind of
 * test and, for some kinds, the setting to read. The lookup scans the table for the name, fetches
 * the request's session and switches on the kind, so a new condition of an existing kind needs
 * only a row. This code keeps no state: settings, tables and the marker file are read again on
 * each call.
 */
#include "webpages/page_conditions.h"

#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "web/http_request.h"
#include "web/http_session.h"

namespace {

// The two user kinds differ only in what an unset or odd setting means. With rights 2 and a
// setting text that is empty, user_opt_in gives false and user_opt_out gives true. Without a
// session the administrator test fails, and the kinds that read a setting rest on it alone.
enum condition_kind {
    administrator,          // a session with rights 0
    single_domain,          // one domain, no alias "localhost"
    setting_not_true,       // the setting is not "true"
    user_opt_in,            // setting "true", or a session whose rights are not 2
    user_opt_out,           // setting not "false", or a session whose rights are not 2
    domain_admin_opt_out,   // setting not "false", or a session with rights 0
    external_marker,        // the marker file exists and is not empty
    always,
};

struct condition {
    const char* name;
    condition_kind kind;
    const char* setting;
};

const condition conditions[] = {
    {"root", administrator, nullptr},
    {"localhost", single_domain, nullptr},
    {"oem", setting_not_true, "oem_lock"},
    {"email_global", setting_not_true, "email_global"},
    {"cdr_url_global", setting_not_true, "cdr_url_global"},
    // Users may change what they watch only when it is explicitly allowed.
    {"usr_change_watch", user_opt_in, "usr_change_watch"},
    {"usr_change_sippass", user_opt_out, "usr_change_sippass"},
    {"usr_change_webpass", user_opt_out, "usr_change_webpass"},
    {"usr_change_iac", user_opt_out, "usr_change_iac"},
    {"usr_change_cfnat", user_opt_out, "usr_change_cfnat"},
    {"usr_change_mbe", user_opt_out, "usr_change_mbe"},
    {"usr_change_tumpu", user_opt_out, "usr_change_tumpu"},
    {"usr_change_mnom", user_opt_out, "usr_change_mnom"},
    {"usr_change_mea", user_opt_out, "usr_change_mea"},
    {"usr_change_sammbe", user_opt_out, "usr_change_sammbe"},
    {"usr_change_asam", user_opt_out, "usr_change_asam"},
    {"usr_change_adrbook", user_opt_out, "usr_change_adrbook"},
    {"passedit", user_opt_out, "perm_sip_pass"},
    {"trunks", domain_admin_opt_out, "trunk_dom_admin"},
    {"dialplans", domain_admin_opt_out, "dp_dom_admin"},
    {"accounts", domain_admin_opt_out, "ac_dom_admin"},
    {"external", external_marker, nullptr},
    {"linux", always, nullptr},
    {"filelog", always, nullptr},
    {"soap", always, nullptr},
    {"cdr", always, nullptr},
    {"recording", always, nullptr},
    {"adhocrec", always, nullptr},
    {"failover", always, nullptr},
    {"rates", always, nullptr},
    {"barge", always, nullptr},
    {"gateway", always, nullptr},
    {"bandwidth", always, nullptr},
};

// Reached only for kinds that read a setting, so a row of such a kind must not hold nullptr.
str setting_named(const char* name) { return get_setting(find_setting(str(name))); }

}  // namespace

// The evaluator asks once at start_enabled and again at end_enabled, and a false answer moves
// skip_depth up, then down. Both answers must agree, or the nesting count no longer balances.
bool is_page_condition_true(http_request& request, const str& name) {
    for (const condition& c : conditions) {
        if (name != c.name) continue;
        http_session* session = request.current_session();
        switch (c.kind) {
        case administrator: return session && session->rights == 0;
        case single_domain: return domains.row_count() == 1 && domain_alias.count(str("name"), str("localhost")) == 0;
        case setting_not_true: return setting_named(c.setting) != "true";
        case user_opt_in: return setting_named(c.setting) == "true" || (session && session->rights != 2);
        case user_opt_out: return setting_named(c.setting) != "false" || (session && session->rights != 2);
        case domain_admin_opt_out: return setting_named(c.setting) != "false" || (session && session->rights == 0);
        case external_marker: return file_not_empty(str("zintrax-external-application.txt"));
        case always: return true;
        }
    }
    // A name with no row ends here, so its start_enabled block is skipped.
    return false;
}
