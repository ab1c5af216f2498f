// CSTA device and switching-function queries: GetSwitchingFunctionCaps,
// GetCSTAFeatures, SnapshotDevice, GetSwitchingFunctionDevices (with its
// SwitchingFunctionDevices follow-up) and GetLogicalDeviceInformation.
//
// Queries about devices answer only for the domain of the asking
// connection's session (session_domain, csta_session_domain).
//
// Locking: main_mutex held.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

#define CSTA_HANDLER_ARGS const str& header, const str& content, int& status, str& reason, str& answer

void csta_get_switching_function_caps(CSTA_HANDLER_ARGS);
void csta_get_csta_features(CSTA_HANDLER_ARGS);
void csta_snapshot_device(CSTA_HANDLER_ARGS);
// follow_up: the framed SwitchingFunctionDevices message(s) the connection
// sends after the answer.
void csta_get_switching_function_devices(CSTA_HANDLER_ARGS, str& follow_up, int session_domain);
void csta_get_logical_device_information(CSTA_HANDLER_ARGS, int session_domain);

#undef CSTA_HANDLER_ARGS

// The framed SwitchingFunctionDevices message(s) of the domain's
// extensions under the service cross-reference id, invoke id "9999": one
// frame with lastSegment "true", or, when the list does not fit one frame,
// segments with lastSegment "false" and the last one "true".
str csta_switching_function_devices_message(const str& id, int domain);
// The domain's extensions, name → account row id, ordered by name bytes.
void collect_domain_extensions(int domain, std::map<str, int>& out);
str csta_logical_device_information_text(int account);
str csta_physical_device_list(const std::vector<int>& registrations, int account);
bool has_vendor_user_agent(const std::vector<int>& registrations);
