// The fixed texts that the web server, the page templates and the form
// handler compare requests, page names, session variables, template
// commands and form actions against. Built once at program start; every
// user compares against these same values (exact, case-sensitive, unless
// the user says otherwise).
//
// Threads: constant after static initialisation; read from any thread.
#pragma once

#include "core/str.h"

namespace web {

// Protocol and content type.
extern const str c_http_11;          // "HTTP/1.1"
extern const str c_text_xml;         // "text/xml"

// Session variables.
extern const str c_admin, c_allow, c_langsel, c_wrong_password;

// Login and logout pages.
extern const str c_login_htm, c_logout_htm, c_pac_login_htm, c_pac_logout_htm;

// Start pages after login: administrator, domain administrator, user,
// console user, operator panel.
extern const str c_reg_index_htm, c_dom_index_htm, c_usr_index_htm, c_usr_monitor_htm, c_pac_user_htm;

// Other fixed requests.
extern const str c_ajax_htm, c_robots_txt, c_pbx_tar, c_domain_tar, c_performance_bmp, c_calls_bmp,
    c_registrations_bmp, c_mos_bmp;

// Session variables holding the page-name prefix of the three areas.
extern const str c_reg_prefix, c_dom_prefix, c_usr_prefix;

// Template commands.
extern const str c_check, c_checkn, c_sel, c_var, c_varv, c_varh, c_varx, c_arg, c_menu, c_selected, c_checked;

// Template conditions.
extern const str c_root, c_localhost, c_oem, c_trunks, c_dialplans, c_accounts, c_email_global, c_cdr_url_global,
    c_linux, c_windows, c_passedit, c_usr_change_watch, c_usr_change_sippass, c_usr_change_webpass, c_usr_change_iac,
    c_usr_change_cfnat, c_usr_change_mbe, c_usr_change_tumpu, c_usr_change_mnom, c_usr_change_mea,
    c_usr_change_sammbe, c_usr_change_asam, c_usr_change_adrbook;

// Dial plan columns of the dial plan form.
extern const str c_dpa, c_dpb, c_dpc, c_dpd, c_dpe, c_dpf, c_dpz;

// Suffix of image-button fields.
extern const str c_image_x;          // ".x"

// The values of a form's action field, in their fixed order.
constexpr int form_action_count = 85;
extern const str form_actions[form_action_count];

// The index of a form action in form_actions; -1 for any other text.
int form_action_index(const str& action);

}  // namespace web
