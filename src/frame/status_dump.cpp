// Status dump of object counts (see status_dump.h). The line names, their
// order and their sources are fixed here, as data.
#include "frame/status_dump.h"

#include "admin/upkeep.h"
#include "codecs/codec_start.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/timer.h"
#include "frame/main_loop.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "media/media_counts.h"
#include "provisioning/provisioning_start.h"
#include "provisioning/http_client.h"
#include "security/security_state.h"
#include "sipserver/server_threads.h"
#include "web/web_server_state.h"

namespace {

struct count_line {
    const char* name;
    int (*count)();
};

const count_line count_lines[] = {
    {"call_port_index", count_call_port_index},
    {"sip_connections", sip_connections_size},
    {"ip_adr_cache", get_address_cache_size},
    {"reg_ins", reg_ins_size},
    {"ipadr2regs", ipadr2regs_size},
    {"confmixs", count_confmixs},
    {"sip_connection_objects", sip_connection_objects_size},
    {"pending_packets", pending_packets_size},
    {"srvtrunks", srvtrunks_size},
    {"log_entries", get_log_entry_count},
    {"dialog_cseqs", dialog_cseqs_size},
    {"srv_queue", count_srv_queue},
    {"publishers", publishers_size},
    {"moh_rtps", moh_rtps_size},
    {"tls_sessions", tls_sessions_size},
    {"ringtone_entries", ringtone_entries_size},
    {"pnp_ua", pnp_ua_size},
    {"pnp_entries", pnp_entries_size},
    {"ctrl_queue", get_ctrl_queue_size},
    {"sessions", http_session_count},
    {"web_requests", web_requests_size},
    {"web_responses", web_responses_size},
    {"current_ajax_acd_agents", ajax_acd_agents_count},
    {"current_ajax_acd_calls", ajax_acd_calls_count},
    {"authentication_failures", authentication_failures_size},
    {"authentication_list", authentication_list_size},
    {"sip_thread_queue", [] { return sip_thread_queue.size(); }},
    {"rtp_thread_queue", [] { return rtp_thread_queue.size(); }},
    {"http_thread_queue", [] { return http_thread_queue.size(); }},
    {"callback_objects", [] { return callback_objects.load(); }},
    {"timeout_objects", [] { return timeout_objects.load(); }},
};

struct table_line {
    const char* label;
    table* t;
};

const table_line table_lines[] = {
    {"domains", &domains},         {"domain_alias", &domain_alias},  {"users", &users},
    {"user_alias", &user_alias},   {"extensions", &extensions},      {"attendants", &attendants},
    {"auto_callbacks", &autocallback}, {"callingcards", &callingcards}, {"hunts", &hunts},
    {"hoots", &hoots},             {"srvflags", &srvflags},          {"ivrnodes", &ivrnodes},
    {"acds", &acds},               {"conferences", &conferences},    {"schedules", &schedules},
    {"wipers", &wipers},           {"registrations", &registrations}, {"regidx", &regidx},
    {"dial_plan", &dial_plan},     {"dial_plan_entry", &dial_plan_entry}, {"calls", &cobjs},
    {"legs", &legs},               {"trunk_cdr", &cdrt},             {"ext_cdr", &cdre},
    {"ivr_cdr", &cdri},            {"messages", &messages},          {"adrbook", &adrbook},
    {"trunks", &trunks},           {"colines", &colines},            {"lamps", &lamps},
    {"mohs", &mohs},               {"button_lists", &button_lists},  {"buttons", &buttons},
    {"pnp_parms", &pnp_parms},
};

static_assert(sizeof count_lines / sizeof count_lines[0] == 31, "31 count lines");
static_assert(sizeof table_lines / sizeof table_lines[0] == 34, "34 table lines");

}  // namespace

str dump_object_counts() {
    str out;
    for (const count_line& c : count_lines) out += str::format("%S: %d\r\n", c.name, c.count());
    for (const table_line& t : table_lines) out += str::format("%S: %s\r\n", t.label, t.t->index_statistics());
    return out;
}
