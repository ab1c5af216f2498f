// CSTA monitors: MonitorStart and MonitorStop, and the store of which
// session watches which device.
//
// Two maps under the same cross-reference id: the device text as received
// and the session whose connection asked. A session's monitors end with it
// (csta_remove_session, or found gone when an event looks for a monitor);
// a session holds at most csta_max_monitors_per_session of them.
//
// Locking: main_mutex held (connection threads, call control, account
// operations).
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"

constexpr int csta_max_monitors_per_session = 1000;

// Read them freely; change them only through the functions below, which
// keep the index by device that the events look monitors up in.
extern std::map<int32_t, str> csta_monitor_devices;
extern std::map<int32_t, str> csta_monitor_sessions;

// Stores a monitor; false when the id is taken (the existing one stays).
bool csta_add_monitor(int32_t id, const str& device, const str& session);
void csta_erase_monitor(int32_t id);
void csta_clear_monitors();

#define CSTA_HANDLER_ARGS const str& header, const str& content, int& status, str& reason, str& answer

// connection_key: the key of the asking connection; its session must be
// live and of the device's domain.
void csta_monitor_start(CSTA_HANDLER_ARGS, const str& connection_session, uint64_t connection_key);
void csta_monitor_stop(CSTA_HANDLER_ARGS);

#undef CSTA_HANDLER_ARGS

// The smallest cross-reference id whose device equals the text ignoring
// case and whose session is still there (monitors of a gone session are
// removed on the way); 0 when none.
int csta_find_monitor(const str& device);
// The session recorded for the id; empty when none.
str csta_monitor_session(int id);
// Removes every monitor of that session.
void csta_remove_session_monitors(const str& session);
