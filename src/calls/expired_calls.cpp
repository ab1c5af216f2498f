#include "calls/expired_calls.h"

#include "config/call_columns.h"
#include "calls/leg_termination.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/time.h"
#include "sip/constants.h"

namespace {

// Label and column of each dump line, in file order.
const char* const dump_lines[][2] = {
    {"reference", "ref"},        {"call_id", "id"},
    {"extension", "ext"},        {"trunk", "trunk"},
    {"registration", "reg"},     {"inbound", "inbound"},
    {"from", "from"},            {"to", "to"},
    {"state", "state"},          {"start", "start"},
    {"connect", "connect"},      {"dtmf_digits", "digits"},
    {"dtmf_stamp", "stamp"},     {"connect_symbol", "symbol"},
    {"charge_user", "cu"},       {"charge_remote_party", "cr"},
    {"charge_price", "cp"},      {"charge_duration", "cd"},
    {"charge_cost", "cc"},       {"secure", "sec"},
    {"codec", "codec"},          {"tap", "tap"},
    {"listener", "listener"},    {"source", "source"},
    {"rec", "rec"},              {"picture", "pic"},
    {"dp_prio", "prio"},         {"tapi", "tapi"},
};

bool sweeping = false;

}  // namespace

int expired_leg_limit() {
    int configured = get_setting(s_max_call_duration).to_int();
    return configured > 0 ? configured + 600 : 28800;
}

str expired_leg_dump(int leg) {
    str text;
    for (const auto& line : dump_lines)
        text += str::format("%s: %s\r\n", str(line[0]), legs.get(leg, str(line[1])));
    return text;
}

void remove_expired_legs() {
    // A removal inside the sweep would start it again: once per expired leg,
    // each a full pass, as deep as there are expired legs.
    if (sweeping) return;
    sweeping = true;
    timestamp threshold = timestamp::now();
    uint64_t limit_ms = (uint64_t)expired_leg_limit() * 1000;
    threshold.value = threshold.value > limit_ms ? threshold.value - limit_ms : 0;
    // Runs at every call object's removal over every leg: the start cells
    // are read in place.
    int start_column = legs.column_index(call_column::start);
    for (int leg : legs.select_all(2147483647, 0, false)) {
        const table_cells* cells = legs.row_cells(leg);
        if (!cells || start_column < 0 || start_column >= (int)cells->size()) continue;
        const str& start = (*cells)[start_column];
        if (start.empty() || !(threshold > timestamp::from_text(start.view()))) continue;
        str dump = expired_leg_dump(leg);
        if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, str("Removing expired call"), dump);
        leg_end(legs.cell(leg, call_column::ref).to_int(), leg, hangup_reason_timeout, str());
        write_file(dump, str::format("expired-%d.txt", leg), file_private);
    }
    sweeping = false;
}
