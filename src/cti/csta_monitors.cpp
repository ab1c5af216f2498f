// CSTA monitors (see csta_monitors.h).
#include "cti/csta_monitors.h"

#include <set>
#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "core/log.h"
#include "core/random.h"
#include "cti/csta_messages.h"
#include "cti/csta_sessions.h"
#include "web/web_sessions.h"

// Tracks which CSTA session watches which device and answers the requests that start and stop a
// watch. Three containers describe the same monitors: device by id, session by id, and ids by
// lower-case device. csta_add_monitor, csta_erase_monitor and csta_clear_monitors change them
// together, and the other functions go through these. Monitors leave by request, with their
// session, or when csta_find_monitor meets one whose session is gone.
std::map<int32_t, str> csta_monitor_devices;
std::map<int32_t, str> csta_monitor_sessions;

namespace {

// The ids of each device, by its lower-case text: an event finds its
// monitor without passing every monitor of the system.
std::map<str, std::set<int32_t>> monitors_by_device;

void answer_error(const str& header, int& status, str& reason, str& answer, const char* value) {
    status = 500;
    reason = str(value);
    answer = csta_frame_message(csta_invoke_id(header), csta_error_response(reason));
}

void erase_monitor(int32_t id) { csta_erase_monitor(id); }

// Walks the monitors of all sessions, which is done once per MonitorStart that passed the domain
// check.
int session_monitor_count(const str& session) {
    int n = 0;
    for (const auto& e : csta_monitor_sessions)
        if (e.second == session) n++;
    return n;
}

}  // namespace

// The early return matters for the index: overwriting a taken id would leave it filed under its
// former device as well.
bool csta_add_monitor(int32_t id, const str& device, const str& session) {
    if (csta_monitor_devices.count(id)) return false;
    csta_monitor_devices[id] = device;
    csta_monitor_sessions[id] = session;
    monitors_by_device[device.to_lower()].insert(id);
    return true;
}

void csta_erase_monitor(int32_t id) {
    auto it = csta_monitor_devices.find(id);
    if (it == csta_monitor_devices.end()) return;
    // The index is keyed by the device text, so this lookup must come before the entry holding
    // that text is erased.
    auto ids = monitors_by_device.find(it->second.to_lower());
    if (ids != monitors_by_device.end()) {
        ids->second.erase(id);
        // Dropping the empty set keeps devices no longer watched from piling up in the index.
        if (ids->second.empty()) monitors_by_device.erase(ids);
    }
    csta_monitor_devices.erase(it);
    csta_monitor_sessions.erase(id);
}

void csta_clear_monitors() {
    csta_monitor_devices.clear();
    csta_monitor_sessions.clear();
    monitors_by_device.clear();
}

// Nothing is stored until each check has passed, so a refused request leaves no trace in the maps.
// On success status and reason keep their preset values.
void csta_monitor_start(const str& header, const str& content, int& status, str& reason, str& answer,
                        const str& connection_session, uint64_t connection_key) {
    str device;
    for (const csta_child& c : csta_children(content)) {
        // The device sits two levels down, as deviceObject inside monitorObject; the last one
        // found counts.
        if (!c.name.equals_nocase("monitorObject")) continue;
        for (const csta_child& o : csta_children(c.raw))
            if (o.name.equals_nocase("deviceObject")) device = o.value;
    }
    int account = find_user_at_domain(device, false);
    // A session watches only the accounts of its own domain.
    int domain = csta_session_domain(connection_session, connection_key);
    if (!account || get_user_domain(account) != domain) {
        write_log(LOG_APP, 6,
                  str::format("CSTA: Monitor Start Request failed for device obj=%s, need user@domain", device),
                  str::null);
        answer_error(header, status, reason, answer, "invalidMonitorObject");
        return;
    }
    // A session holding 999 monitors may add one more; at 1000 it is refused.
    if (session_monitor_count(connection_session) >= csta_max_monitors_per_session) {
        write_log(LOG_APP, 5,
                  str::format("CSTA: Session has %d monitors, Monitor Start for %s refused",
                              csta_max_monitors_per_session, device),
                  str::null);
        answer_error(header, status, reason, answer, "serverResourcesBusy");
        return;
    }
    // A taken id would leave the new monitor out; zero means "no monitor".
    int32_t id = 0;
    for (int i = 0; i < 100 && (id == 0 || csta_monitor_devices.count(id)); i++) id = random_number();
    // The loop may also end because its 100 draws ran out, so the id is tested again before use.
    if (id == 0 || csta_monitor_devices.count(id)) {
        answer_error(header, status, reason, answer, "serverResourcesBusy");
        return;
    }
    // The result can be ignored: the id was just found free, and main_mutex is held throughout.
    csta_add_monitor(id, device, connection_session);
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8, str::format("Adding device %s with xref id %d", device, id), str::null);
    answer = csta_frame_message(
        csta_invoke_id(header),
        str::format("%s<MonitorStartResponse xmlns=\"%s\" xmlns:xsi=\"%s\"><monitorCrossRefID>%d</monitorCrossRefID>"
                    "<actualMonitorMediaClass><voice>true</voice><im>true</im></actualMonitorMediaClass>"
                    "</MonitorStartResponse>",
                    csta_answer_declaration, csta_namespace_session, csta_namespace_xsi, id));
}

void csta_monitor_stop(const str& header, const str& content, int& status, str& reason, str& answer) {
    str text;
    for (const csta_child& c : csta_children(content))
        if (c.name.equals_nocase("monitorCrossRefID")) text = c.value;
    int32_t id = text.trim(str::lws).to_int();
    // csta_monitor_start never hands out id 0, so it is refused like an unknown id.
    if (id == 0 || !csta_monitor_devices.count(id)) {
        answer_error(header, status, reason, answer, "invalidMonitorCrossRefID");
        return;
    }
    erase_monitor(id);
    answer = csta_frame_message(csta_invoke_id(header),
                                str::format("%s<MonitorStopResponse xmlns=\"%s\" xmlns:xsi=\"%s\" />",
                                            csta_answer_declaration, csta_namespace_session, csta_namespace_xsi));
}

int csta_find_monitor(const str& device) {
    if (device.empty()) return 0;
    auto ids = monitors_by_device.find(device.to_lower());
    // The set is ordered, so begin() is the smallest id. With ids 5 and 9 and the session of 5
    // gone, 5 is erased and 9 tested next. Each pass must remove an id to end the loop, which
    // holds only while the index and csta_monitor_devices agree.
    while (ids != monitors_by_device.end() && !ids->second.empty()) {
        int32_t id = *ids->second.begin();
        str session = csta_monitor_session(id);
        if (!session.empty() && find_http_session(session)) return id;
        // Its session expired: the monitor went with it.
        erase_monitor(id);
        // Erasing the last id also removes the device's index entry and would leave the old
        // iterator dangling, hence the fresh lookup.
        ids = monitors_by_device.find(device.to_lower());
    }
    return 0;
}

str csta_monitor_session(int id) {
    auto it = csta_monitor_sessions.find(id);
    return it == csta_monitor_sessions.end() ? str() : it->second;
}

void csta_remove_session_monitors(const str& session) {
    if (session.empty()) return;
    // The ids are gathered first because csta_erase_monitor removes entries from the very map
    // being walked.
    std::vector<int32_t> ids;
    for (const auto& e : csta_monitor_sessions)
        if (e.second == session) ids.push_back(e.first);
    for (int32_t id : ids) csta_erase_monitor(id);
}
