// The fixed texts of the web server (see web_constants.h).
#include "web/web_constants.h"

namespace web {

// A namespace-scope const has internal linkage by default; the extern declarations in the included
// header are what make these objects visible to other sources.
const str c_http_11("HTTP/1.1");
const str c_text_xml("text/xml");
const str c_admin("admin");
// Names a session variable that holds file endings separated by blanks, which the login page
// serves without login: with "css gif", "main.css" passes. Logout clears the other variables but
// puts this one back.
const str c_allow("allow");
const str c_langsel("langsel");
// Set to "true" on the session after a failed login; reset_session_for_login carries it over
// together with the language choice.
const str c_wrong_password("wrong_password");
const str c_login_htm("login.htm");
const str c_logout_htm("logout.htm");
const str c_pac_login_htm("pac_login.htm");
const str c_pac_logout_htm("pac_logout.htm");
// index_page_of_rights maps rights 0 to 3 to this page and the next three, in that order; the
// operator panel login redirects to the fifth.
const str c_reg_index_htm("reg_index.htm");
const str c_dom_index_htm("dom_index.htm");
const str c_usr_index_htm("usr_index.htm");
const str c_usr_monitor_htm("usr_monitor.htm");
const str c_pac_user_htm("pac_user.htm");
const str c_ajax_htm("ajax.htm");
const str c_robots_txt("robots.txt");
const str c_pbx_tar("pbx.tar");
const str c_domain_tar("domain.tar");
const str c_performance_bmp("performance.bmp");
const str c_calls_bmp("calls.bmp");
const str c_registrations_bmp("registrations.bmp");
const str c_mos_bmp("mos.bmp");
// These three are variable names, not the prefixes themselves: the login page stores "reg_",
// "dom_" and "usr_" under them.
const str c_reg_prefix("reg_prefix");
const str c_dom_prefix("dom_prefix");
const str c_usr_prefix("usr_prefix");
const str c_check("check");
const str c_checkn("checkn");
const str c_sel("sel");
const str c_var("var");
const str c_varv("varv");
const str c_varh("varh");
const str c_varx("varx");
const str c_arg("arg");
const str c_menu("menu");
const str c_selected("selected");
const str c_checked("checked");
const str c_root("root");
const str c_localhost("localhost");
const str c_oem("oem");
const str c_trunks("trunks");
const str c_dialplans("dialplans");
const str c_accounts("accounts");
const str c_email_global("email_global");
const str c_cdr_url_global("cdr_url_global");
const str c_linux("linux");
const str c_windows("windows");
const str c_passedit("passedit");
const str c_usr_change_watch("usr_change_watch");
const str c_usr_change_sippass("usr_change_sippass");
const str c_usr_change_webpass("usr_change_webpass");
const str c_usr_change_iac("usr_change_iac");
const str c_usr_change_cfnat("usr_change_cfnat");
const str c_usr_change_mbe("usr_change_mbe");
const str c_usr_change_tumpu("usr_change_tumpu");
const str c_usr_change_mnom("usr_change_mnom");
const str c_usr_change_mea("usr_change_mea");
const str c_usr_change_sammbe("usr_change_sammbe");
const str c_usr_change_asam("usr_change_asam");
const str c_usr_change_adrbook("usr_change_adrbook");
const str c_dpa("dpa");
const str c_dpb("dpb");
const str c_dpc("dpc");
const str c_dpd("dpd");
const str c_dpe("dpe");
const str c_dpf("dpf");
const str c_dpz("dpz");
// Browsers submit an image button as its name plus click coordinates, so a button named "save"
// arrives as "save.x" and "save.y".
const str c_image_x(".x");

// The position is the action's index: "save" is 0, "addbutton" 7 and "reset_dnd" 84. Inserting or
// reordering entries shifts the indexes after them, so code that relies on the numbers must change
// too. Keep form_action_count in step: too many entries do not compile, while too few leave empty
// ones at the end that an empty action would match.
const str form_actions[form_action_count] = {
    str("save"), str("adddomain"), str("editdomainname"), str("getconfig"), str("adddialplan"), str("addtrunk"),
    str("setrates"), str("addbutton"), str("addadrbook"), str("searchadrbook"), str("addconf"), str("loadadrbook"),
    str("deletetrunk"), str("deletewav"), str("deletecert"), str("editaccount"), str("addacc"), str("editdomain"),
    str("editfiles"), str("savedial"), str("savetrunk"), str("savebutton"), str("editbutton"), str("sendim"),
    str("addreg"), str("savetar"), str("savepnp"), str("loadcore"), str("savemoh"), str("deletemoh"),
    str("newmoh"), str("restart"), str("shutdown"), str("pbxstop"), str("pbxrestart"), str("upgradepbx"),
    str("restartsysservice"), str("restore"), str("upload"), str("dump"), str("quickdump"), str("templates"),
    str("translation"), str("importcert"), str("clearlog"), str("clearreg"), str("welcome"), str("checksync"),
    str("trunkdel"), str("trunkreg"), str("adrbookdel"), str("domaindel"), str("gotodomain"), str("domainedit"),
    str("dialplanedit"), str("dialplandel"), str("delete_call"), str("delete_conf"), str("sched_conf"), str("load_conf"),
    str("msgdel"), str("editmoh"), str("bc"), str("bd"), str("send_cdr"), str("midnight_event"),
    str("sq"), str("addaccess"), str("da"), str("delete_selected"), str("reboot_selected"), str("disable_selected"),
    str("enable_selected"), str("dialentrydel"), str("delete_trunks"), str("disable_trunks"), str("enable_trunks"), str("delete_address"),
    str("white_list"), str("black_list"), str("clear_reg"), str("remove_cellphone"), str("remove_email"), str("remove_mac"),
    str("reset_dnd"),
};

// Compares from the front and stops at the first equal entry, so "addtrunk" gives 5 after six
// comparisons, and a duplicate added later in the list would never be reached.
int form_action_index(const str& action) {
    for (int i = 0; i < form_action_count; i++)
        if (form_actions[i] == action) return i;
    // An empty action also ends here, as no entry is empty. Callers must test for -1 before using
    // the result as a subscript.
    return -1;
}

}  // namespace web
