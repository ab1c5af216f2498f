// The named tables of the configuration database and their schema.
#include "config/schema.h"

#include "core/log.h"

// The 42 named tables, constructed in registry order, then the spare table.
table domains(true);
table domain_alias(true);
table users(true);
table user_alias(true);
table extensions(true);
table login(true);
table macs(false);
table cells(false);
table attendants(true);
table autocallback(false);
table callingcards(true);
table hunts(true);
table hoots(true);
table srvflags(true);
table ivrnodes(true);
table acds(true);
table conferences(true);
table orbits(true);
table schedules(true);
table wipers(true);
table registrations(true);
table regidx(false);
table dial_plan(true);
table dial_plan_entry(true);
table cobjs(false);
table legs(false);
table messages(true);
table adrbook(true);
table trunks(true);
table rates(true);
table cdrt(true);
table cdre(true);
table cdri(true);
table colines(true);
table lamps(false);
table mohs(true);
table button_lists(true);
table buttons(true);
table pnp_parms(true);
table accesslist(true);
table webpages(true);
table certificates(true);

// Columns of every table in registration order; "true" marks an indexed column.
namespace {
const column_def cols_domains[] = {
    {"name", true}, {"display", false}, {"cfn_timeout", false}, {"mb_timeout", false},
    {"mb_size", false}, {"mb_pinsize", false}, {"mb_enter_pin", false}, {"trust_callerid", false},
    {"disa_cid", false}, {"mb_prefix", false}, {"max_mb_duration", false}, {"code_park", false},
    {"code_retrieve", false}, {"code_pickup", false}, {"code_connect", false},
    {"code_return", false}, {"code_redial", false}, {"code_cfr", false}, {"code_cfaa", false},
    {"code_cfae", false}, {"code_cfad", false}, {"code_cfbe", false}, {"code_cfbd", false},
    {"code_cfne", false}, {"code_cfnd", false}, {"code_bcide", false}, {"code_bcidd", false},
    {"code_banoe", false}, {"code_banod", false}, {"code_dnde", false}, {"code_dndd", false},
    {"code_agent_login", false}, {"code_agent_logout", false}, {"code_clrvm", false},
    {"code_intercom", false}, {"code_govm", false}, {"code_rec", false}, {"code_transfer", false},
    {"code_conf", false}, {"code_trace", false}, {"code_vme", false}, {"code_vmd", false},
    {"code_barge", false}, {"code_listen", false}, {"code_teach", false}, {"code_white", false},
    {"code_black", false}, {"code_page", false}, {"code_seize", false}, {"code_unseize", false},
    {"code_callcell", false}, {"code_wakeup", false}, {"code_credit", false},
    {"code_cleanup", false}, {"code_c1", false}, {"code_c2", false}, {"email_from", false},
    {"email_user", false}, {"email_pass", false}, {"email_smtp", false},
    {"email_starttls", false}, {"email_cdr", false}, {"default_dialplan", false},
    {"max_accounts", false}, {"max_extensions", false}, {"max_calls", false},
    {"mailbox_escape", false}, {"record_annoucement", false}, {"lang_audio", false},
    {"lang_tones", false}, {"moh", false}, {"tz", false}, {"dp", false}, {"country_code", false},
    {"area_code", false}, {"lang_web", false}, {"voicemail", false}, {"from_style", false},
    {"to_style", false}, {"canon", false}, {"park_reminder", false}, {"e911", false},
    {"rec_hunt", false}, {"rec_acd", false}, {"rec_extension", false}, {"rec_internal", false},
    {"rec_external", false}, {"rec_911", false}, {"reset_dnd", false}, {"reset_hot", false},
    {"reset_block_cid", false}, {"camp_enabled", false}, {"last_cmc", false},
    {"mailbox_call", false}, {"record_start", false}, {"record_end", false}, {"park_call", false},
    {"end_call", false}, {"prov_user", false}, {"prov_pass", false}, {"prov_pin", false},
    {"charge_beep", false}, {"cdr_adr", false}, {"ani", false}, {"max_regs", false},
    {"credit", false}, {"seven_digits", false}, {"email_dom_black_call", false}, {"rb", false},
    {"cmcmode", false}, {"hide_user_alias", false}, {"acct_list_size", false},
    {"display_mac", false}, {"hyper_link", false}, {"display_cell", false},
    {"display_email", false}, {"play_envelope", false}, {"midnight_logout", false},
    {"welcome_email", false}, {"delete_alias", false},
};
const column_def cols_domain_alias[] = {
    {"domain", true}, {"name", false},
};
const column_def cols_users[] = {
    {"alias", false}, {"domain", true}, {"type", true}, {"id", true}, {"disabled", false},
    {"dialog_state", false}, {"dialog_version", false}, {"dialog_subscribe", false},
    {"dial_plan", false}, {"param1", false}, {"param2", false}, {"param3", false}, {"epid", true},
    {"ani", false}, {"email_cdr", false}, {"credit", false}, {"rf", false}, {"cdr_time", false},
};
const column_def cols_user_alias[] = {
    // name is indexed as well: every call and registration looks accounts
    // up by name, and a domain can hold thousands of them.
    {"user", true}, {"domain", true}, {"name", true}, {"display", false},
};
const column_def cols_extensions[] = {
    {"password", false}, {"web_pass", false}, {"admin", false}, {"dial_plan", false},
    {"first_name", false}, {"display_name", false}, {"auth_adr", false}, {"mb_enable", false},
    {"mb_timeout", false}, {"mb_pin", false}, {"mb_size", false}, {"email_address", false},
    {"email_vmail", false}, {"vmail_option", false}, {"email_missed", false},
    {"email_mb_full", false}, {"email_all", false}, {"email_status", false},
    {"email_black_call", false}, {"block_cid", false}, {"anonymous", false}, {"cfr", true},
    {"cfa", false}, {"cfb", false}, {"cfn", false}, {"cfn_timeout", false}, {"cfd", false},
    {"dnd", false}, {"vm_indicator", false}, {"ua_type", false}, {"mwi", false},
    {"name_use", false}, {"personal", false}, {"personal_greetings", false},
    {"call_return", false}, {"call_redial", false}, {"mac", true}, {"mailbox_access", false},
    {"barge", false}, {"listen", false}, {"teach", false}, {"disturb", false}, {"picom", false},
    {"pcall", false}, {"pcc", false}, {"predir", false}, {"cleanup", false},
    {"log_register", false}, {"rec_extension", false}, {"rec_internal", false},
    {"rec_external", false}, {"rec_911", false}, {"avail", false}, {"tz", false},
    {"lang_web", false}, {"lang_audio", false}, {"buddies", false}, {"presence", false},
    {"lines", false}, {"cw", false}, {"cell_dis", false}, {"cell_mwi", false},
    {"cell_time", false}, {"cell_night", false}, {"cell_hunt", false}, {"cell_acd", false},
    {"cell_conn", false}, {"cell_c2d", false}, {"hours_mon", false}, {"hours_tue", false},
    {"hours_wed", false}, {"hours_thu", false}, {"hours_fri", false}, {"hours_sat", false},
    {"hours_sun", false}, {"hours_holiday", false}, {"picture", false}, {"codecs", false},
    {"mailbox_escape", false}, {"profile", false}, {"orbits", false}, {"pickups", false},
    {"active_calls", false}, {"edest", false}, {"eani", false}, {"wakeup", false},
    {"showacd", false}, {"pacusers", false}, {"max_regs", false}, {"adrbook_pref", false},
    {"include_local", false}, {"position", false}, {"show_wac", false}, {"no_vpa", false},
};
const column_def cols_login[] = {
    {"e", true}, {"g", true}, {"s", false}, {"n", false}, {"r", false},
};
const column_def cols_macs[] = {
    {"adr", true}, {"user", true},
};
const column_def cols_cells[] = {
    {"number", true}, {"user", true},
};
const column_def cols_attendants[] = {
    {"excluded", false}, {"wavfile", false}, {"wf1", false}, {"wf2", false}, {"wf3", false},
    {"wf4", false}, {"wf5", false}, {"wc1", false}, {"wc2", false}, {"wc3", false},
    {"wc4", false}, {"wc5", false}, {"flag", false}, {"night", false}, {"timeout", false},
    {"operator", false}, {"name_trigger", false}, {"min_digits", false}, {"first_lang", false},
    {"second_lang", false}, {"code_0", false}, {"code_1", false}, {"code_2", false},
    {"code_3", false}, {"code_4", false}, {"code_5", false}, {"code_6", false}, {"code_7", false},
    {"code_8", false}, {"code_9", false}, {"input_0", false}, {"input_1", false},
    {"input_2", false}, {"input_3", false}, {"input_4", false}, {"input_5", false},
    {"input_6", false}, {"input_7", false}, {"input_8", false}, {"input_9", false},
    {"prompt_0", false}, {"prompt_1", false}, {"prompt_2", false}, {"prompt_3", false},
    {"prompt_4", false}, {"prompt_5", false}, {"prompt_6", false}, {"prompt_7", false},
    {"prompt_8", false}, {"prompt_9", false}, {"def_gap", false}, {"gap_0", false},
    {"gap_1", false}, {"gap_2", false}, {"gap_3", false}, {"gap_4", false}, {"gap_5", false},
    {"gap_6", false}, {"gap_7", false}, {"gap_8", false}, {"gap_9", false}, {"completion", false},
    {"record_code", false}, {"record_ext", false}, {"verify", false}, {"admin", false},
    {"hangup", false}, {"display", false}, {"se", false}, {"sd", false}, {"sl", false},
    {"answer_wait", false}, {"welcome_loop", false}, {"special_key", false}, {"play_def", false},
    {"def_file", false},
};
const column_def cols_autocallback[] = {
    {"fuser", false}, {"tuser", false}, {"number", false}, {"ts", false}, {"active", false},
};
const column_def cols_callingcards[] = {
    {"block_cid", false}, {"num_id", false}, {"intern", false}, {"callback", false},
    {"balthres", false}, {"autodial", false}, {"server", false},
};
const column_def cols_hunts[] = {
    {"st1_ext", false}, {"st1_dur", false}, {"st2_ext", false}, {"st2_dur", false},
    {"st3_ext", false}, {"st3_dur", false}, {"st4_ext", false}, {"melody", false},
    {"from_header", false}, {"display", false}, {"flag", false}, {"night", false}, {"rec", false},
    {"moh", false},
};
const column_def cols_hoots[] = {
    {"ext", false}, {"display", false}, {"perm", false}, {"mode", false}, {"ip", false},
    {"codec", false}, {"record", false},
};
const column_def cols_srvflags[] = {
    {"state", false}, {"last", false}, {"display", false}, {"allow_ext", false}, {"mode", false},
    {"mon", false}, {"tue", false}, {"wed", false}, {"thu", false}, {"fri", false},
    {"sat", false}, {"sun", false}, {"holiday", false}, {"sound", false},
};
const column_def cols_ivrnodes[] = {
    {"wavfile", false}, {"match", false}, {"match_from", false}, {"match_to", false},
    {"soap_uri", false}, {"admin", false}, {"display", false}, {"timeout", false},
    {"mute", false},
};
const column_def cols_acds[] = {
    {"wavfile0", false}, {"wavfile1", false}, {"wavfile2", false}, {"wavfile3", false},
    {"wavfile4", false}, {"wavfile5", false}, {"wavfile6", false}, {"wavfile7", false},
    {"wavfile8", false}, {"wavfile9", false}, {"agents", false}, {"all_agents", false},
    {"escagents", false}, {"esctime", false}, {"gap_time", false}, {"distribution", false},
    {"recover_time", false}, {"melody", false}, {"ecf", false}, {"ecc", false}, {"im", false},
    {"timeout", false}, {"redirect", false}, {"key0", false}, {"key1", false}, {"key2", false},
    {"key3", false}, {"key4", false}, {"key5", false}, {"key6", false}, {"key7", false},
    {"key8", false}, {"key9", false}, {"flag", false}, {"night", false}, {"admin", false},
    {"speed_limit", false}, {"last_state", false}, {"from_header", false}, {"display", false},
    {"algorithm", false}, {"ipos", false}, {"delay", false}, {"usage", false}, {"jump", false},
    {"contyp", false}, {"wait_time", false}, {"wait_dest", false}, {"moh", false},
    {"manager", false}, {"ringback", false}, {"add_cmc", false}, {"add_adr", false},
    {"minstaff", false}, {"rec", false}, {"policy", false}, {"readpos", false}, {"logout", false},
    {"prio", false}, {"maxcall", false}, {"multicall", false}, {"soap_welcome", false},
    {"primary_logged_out", false}, {"all_logged_out", false}, {"all_unregistered", false},
};
const column_def cols_conferences[] = {
    {"name", false}, {"type", false}, {"pin", true}, {"upin", true}, {"length", false},
    {"intro", false}, {"language", false},
};
const column_def cols_orbits[] = {
    {"name", false}, {"moh", false}, {"reminder", false},
};
const column_def cols_schedules[] = {
    {"id", true}, {"name", false}, {"upin", true}, {"mpin", true}, {"start", false},
    {"end", false}, {"moderator", true}, {"emails", false}, {"record", false},
    {"mod_enter", false}, {"mod_exit", false},
    // Random text behind the invitation UID, so the UID tells nothing of the PINs.
    {"uid", false},
};
const column_def cols_wipers[] = {
    {"context", true}, {"name", true}, {"info", false},
};
const column_def cols_registrations[] = {
    {"domain", false}, {"from", false}, {"to", false}, {"fuser", true}, {"tuser", true},
    {"date", false}, {"ad", false}, {"contact", false}, {"instance", true}, {"callid", true},
    {"event", true}, {"parameter", true}, {"www", false}, {"user_agent", false}, {"adr", false},
    {"state", false}, {"dv", false}, {"buttons", false}, {"vs", true},
};
const column_def cols_regidx[] = {
    {"user", true}, {"reg", true}, {"event", false},
};
const column_def cols_dial_plan[] = {
    {"name", false}, {"domain", true}, {"global", false},
};
const column_def cols_dial_plan_entry[] = {
    {"id", true}, {"preference", false}, {"trunk", false}, {"pattern", false},
    {"replacement", false}, {"cmc", false},
};
const column_def cols_cobjs[] = {
    {"id", true}, {"leg", false}, {"from", false}, {"to", false}, {"ss", false}, {"st", false},
    {"dw", false}, {"dr", false}, {"dt", false}, {"hs", false}, {"dh", false}, {"tr", false},
    {"state", false}, {"type", true}, {"is", true}, {"if", false}, {"i1", false}, {"i2", false},
    {"i3", false}, {"i4", false}, {"i5", false}, {"i6", false}, {"i7", false}, {"iu", true},
    {"ia", true}, {"domain", true}, {"clip", false}, {"lang", false}, {"history", false},
    {"diversion", false}, {"loop", false}, {"cmc", false}, {"priority", false}, {"tp", false},
};
const column_def cols_legs[] = {
    {"ref", true}, {"id", true}, {"cid", true}, {"ext", true}, {"trunk", true}, {"reg", false},
    {"inbound", false}, {"from", false}, {"to", false}, {"state", false}, {"start", false},
    {"connect", false}, {"digits", false}, {"stamp", false}, {"symbol", false}, {"party", false},
    {"cu", false}, {"cr", false}, {"cp", false}, {"cd", false}, {"cc", false}, {"sec", false},
    {"codec", false}, {"tap", false}, {"listener", false}, {"source", false}, {"rec", false},
    {"pic", false}, {"prio", false}, {"stat", false}, {"tapi", false}, {"number", false},
    {"reason", false}, {"redirect", false}, {"type", false},
};
const column_def cols_messages[] = {
    {"user", true}, {"from", false}, {"to", false}, {"start", true}, {"duration", false},
    {"new", false}, {"urgent", false}, {"type", false}, {"filename", true}, {"comment", true},
    {"callid", true},
};
const column_def cols_adrbook[] = {
    {"domain", true}, {"user", true}, {"number", true}, {"first", false}, {"name", false},
    {"speed", true}, {"display_number", false}, {"type", false}, {"cmc", true},
    {"comment", false}, {"expires", true}, {"agent", false},
};
const column_def cols_trunks[] = {
    {"name", false}, {"type", false}, {"to", false}, {"domain", true}, {"uuid", false},
    {"dir", false}, {"dis", false}, {"global", false}, {"reg_display", false},
    {"reg_account", false}, {"reg_registrar", false}, {"reg_keep", false}, {"reg_user", false},
    {"reg_pass", false}, {"require", false}, {"icid", false}, {"outbound_proxy", false},
    {"remote_party", false}, {"dial_extension", false}, {"prefix", false}, {"status", false},
    {"minor", false}, {"trusted", false}, {"redirect", false}, {"rfcrtp", false},
    {"use_uuid", false}, {"ring180", false}, {"failover", false}, {"privacy", false},
    {"glob", false}, {"request_timeout", false}, {"codecs", false}, {"codec_lock", false},
    {"expires", false}, {"send_email", false}, {"from_user", false}, {"tel", false},
    {"analog", false}, {"use_epid", false}, {"dtmf", false}, {"cur", false}, {"aadr", false},
    {"interoffice", false}, {"dialplan", false},
};
const column_def cols_rates[] = {
    {"trunk", true}, {"name", false}, {"prefix", true}, {"price", false}, {"period", false},
    {"upfront", false},
};
const column_def cols_cdrt[] = {
    {"cid", false}, {"f", false}, {"t", false}, {"o", false}, {"r", false}, {"l", true},
    {"i", true}, {"u", false}, {"d", true}, {"s", false}, {"c", false}, {"e", false},
    {"p", false}, {"vq", false}, {"cmc", false}, {"rec", false}, {"y", false}, {"x", false},
};
const column_def cols_cdre[] = {
    {"cid", false}, {"i", true}, {"f", false}, {"t", false}, {"o", false}, {"u", true},
    {"r", false}, {"d", false}, {"s", false}, {"c", false}, {"e", false}, {"p", false},
    {"vq", false}, {"ct", false}, {"cmc", false}, {"rec", false}, {"y", false},
};
const column_def cols_cdri[] = {
    {"cid", false}, {"y", false}, {"u", true}, {"e", true}, {"f", false}, {"t", false},
    {"d", true}, {"l", false}, {"s", false}, {"di", false}, {"dr", false}, {"dt", false},
    {"dh", false}, {"r", false},
};
const column_def cols_colines[] = {
    {"trunk", true}, {"type", false}, {"leg", true}, {"user", true}, {"ts", false},
};
const column_def cols_lamps[] = {
    {"user", true}, {"state", false}, {"from", false}, {"to", false}, {"number", false},
};
const column_def cols_mohs[] = {
    {"name", false}, {"type", false}, {"file", false}, {"string", false}, {"domain", false},
};
const column_def cols_button_lists[] = {
    {"name", false}, {"domain", true}, {"user", true},
};
const column_def cols_buttons[] = {
    {"profile", true}, {"number", true}, {"type", false}, {"parameter", false}, {"user", true},
    {"line", true}, {"label", true},
};
const column_def cols_pnp_parms[] = {
    {"name", true}, {"value", false}, {"active", false}, {"display", false}, {"vendor", false},
};
const column_def cols_accesslist[] = {
    {"adr", false}, {"mask", false}, {"type", false}, {"reason", false}, {"expires", true},
};
const column_def cols_webpages[] = {
    {"name", true}, {"domain", false}, {"user", false}, {"content", false}, {"timestamp", false},
    {"editor", false},
};
const column_def cols_certificates[] = {
    {"private", false}, {"public", false}, {"subject", true}, {"type", false},
};

}  // namespace

#define COLS(t) cols_##t, (int)(sizeof(cols_##t) / sizeof(cols_##t[0]))
const table_def table_defs[table_registry_size] = {
    // name, table, persistent, binary, refuse_missing, read_later, by_name, is_name, cleared
    {"domains", &domains, true, false, false, false, true, true, true, COLS(domains)},
    {"domain_alias", &domain_alias, true, false, false, false, true, true, true, COLS(domain_alias)},
    {"users", &users, true, false, false, false, true, true, true, COLS(users)},
    {"user_alias", &user_alias, true, false, false, false, true, true, true, COLS(user_alias)},
    {"extensions", &extensions, true, false, false, false, true, true, true, COLS(extensions)},
    {"login", &login, true, false, false, false, true, true, true, COLS(login)},
    {"macs", &macs, false, false, false, false, true, true, false, COLS(macs)},
    {"cells", &cells, false, false, false, false, true, true, false, COLS(cells)},
    {"attendants", &attendants, true, false, false, false, true, true, true, COLS(attendants)},
    {"autocallback", &autocallback, false, false, false, false, true, true, true, COLS(autocallback)},
    {"callingcards", &callingcards, true, false, false, false, true, true, true, COLS(callingcards)},
    {"hunts", &hunts, true, false, false, false, true, true, true, COLS(hunts)},
    {"hoots", &hoots, true, false, false, false, true, true, true, COLS(hoots)},
    {"srvflags", &srvflags, true, false, false, false, true, true, true, COLS(srvflags)},
    {"ivrnodes", &ivrnodes, true, false, false, false, true, true, true, COLS(ivrnodes)},
    {"acds", &acds, true, false, false, false, true, true, true, COLS(acds)},
    {"conferences", &conferences, true, false, false, false, true, true, true, COLS(conferences)},
    {"orbits", &orbits, true, false, false, false, true, true, true, COLS(orbits)},
    {"schedules", &schedules, true, false, false, false, true, true, true, COLS(schedules)},
    {"wipers", &wipers, true, false, false, false, true, true, true, COLS(wipers)},
    {"registrations", &registrations, true, false, false, false, true, true, true, COLS(registrations)},
    {"regidx", &regidx, false, false, false, false, true, true, true, COLS(regidx)},
    {"dial_plan", &dial_plan, true, false, false, false, true, true, true, COLS(dial_plan)},
    {"dial_plan_entry", &dial_plan_entry, true, false, false, false, true, true, true, COLS(dial_plan_entry)},
    {"cobjs", &cobjs, false, false, true, false, true, true, true, COLS(cobjs)},
    {"legs", &legs, false, false, true, false, false, false, false, COLS(legs)},
    {"messages", &messages, true, false, false, false, true, true, true, COLS(messages)},
    {"adrbook", &adrbook, true, true, false, true, true, true, true, COLS(adrbook)},
    {"trunks", &trunks, true, false, false, false, true, true, true, COLS(trunks)},
    {"rates", &rates, true, false, false, true, true, true, true, COLS(rates)},
    {"cdrt", &cdrt, true, true, false, true, true, true, true, COLS(cdrt)},
    {"cdre", &cdre, true, true, false, true, true, true, true, COLS(cdre)},
    {"cdri", &cdri, true, true, false, true, true, true, true, COLS(cdri)},
    {"colines", &colines, true, false, false, false, true, true, true, COLS(colines)},
    {"lamps", &lamps, false, false, false, false, true, true, true, COLS(lamps)},
    {"mohs", &mohs, true, false, false, false, true, true, true, COLS(mohs)},
    {"button_lists", &button_lists, true, false, false, false, true, true, true, COLS(button_lists)},
    {"buttons", &buttons, true, false, false, false, true, true, true, COLS(buttons)},
    {"pnp_parms", &pnp_parms, true, false, false, false, true, true, true, COLS(pnp_parms)},
    {"accesslist", &accesslist, true, false, false, false, true, true, true, COLS(accesslist)},
    {"webpages", &webpages, true, true, false, false, true, false, true, COLS(webpages)},
    {"certificates", &certificates, true, false, false, false, true, true, true, COLS(certificates)},
};
#undef COLS

namespace {
// Never gets a column or a directory: reads give nothing, writes are ignored.
table spare(true);
}

const named_table table_registry[table_registry_size] = {
    {"domains", &domains}, {"domain_alias", &domain_alias}, {"users", &users},
    {"user_alias", &user_alias}, {"extensions", &extensions}, {"login", &login},
    {"macs", &macs}, {"cells", &cells}, {"attendants", &attendants},
    {"autocallback", &autocallback}, {"callingcards", &callingcards}, {"hunts", &hunts},
    {"hoots", &hoots}, {"srvflags", &srvflags}, {"ivrnodes", &ivrnodes}, {"acds", &acds},
    {"conferences", &conferences}, {"orbits", &orbits}, {"schedules", &schedules},
    {"wipers", &wipers}, {"registrations", &registrations}, {"regidx", &regidx},
    {"dial_plan", &dial_plan}, {"dial_plan_entry", &dial_plan_entry}, {"cobjs", &cobjs},
    {"legs", &legs}, {"messages", &messages}, {"adrbook", &adrbook}, {"trunks", &trunks},
    {"rates", &rates}, {"cdrt", &cdrt}, {"cdre", &cdre}, {"cdri", &cdri},
    {"colines", &colines}, {"lamps", &lamps}, {"mohs", &mohs},
    {"button_lists", &button_lists}, {"buttons", &buttons}, {"pnp_parms", &pnp_parms},
    {"accesslist", &accesslist}, {"webpages", &webpages}, {"certificates", &certificates},
};

table& table_by_name(const str& name) {
    for (const named_table& n : table_registry) {
        if (n.t == &legs) continue;
        if (name == n.name) return *n.t;
    }
    if (log_enabled(LOG_GENERAL, 0))
        write_log(LOG_GENERAL, 0, str::format("Table %s not found", name), str::null);
    return spare;
}

bool is_table_name(const str& name) {
    for (const named_table& n : table_registry) {
        if (n.t == &legs || n.t == &webpages) continue;
        if (name == n.name) return true;
    }
    return false;
}

const char* table_name(const table& t) {
    for (const named_table& n : table_registry)
        if (n.t == &t) return n.name;
    return "";
}

const table_def* find_table_def(const table& t) {
    for (const table_def& d : table_defs)
        if (d.t == &t) return &d;
    return nullptr;
}

void register_columns(const table_def& def) {
    for (int i = 0; i < def.column_count; i++)
        def.t->add_field(str(def.columns[i].name), def.columns[i].indexed);
    // An account's subscriptions of one event package (the x-tapi clients of
    // an account, asked on every state change of a bound leg) without a walk
    // over every tenant's subscriptions of that package.
    if (def.t == &registrations) registrations.add_pair_index(str("event"), str("fuser"));
    // The queues of a domain among its users (the agent lists of the web
    // console's extension state, built at every registration change)
    // without a walk over every account of the domain.
    if (def.t == &users) users.add_pair_index(str("domain"), str("type"));
    // An account's legs not connected yet (its connected-leg count, taken at
    // every change of any of its calls) without a walk over all its legs.
    if (def.t == &legs) legs.add_pair_index(str("ext"), str("connect"));
}
