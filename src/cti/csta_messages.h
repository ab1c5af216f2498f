// The CSTA XML message frame and the generic answers every CSTA request
// handler shares.
//
// Frame (both directions): two zero bytes, the 16-bit big-endian length of
// the whole frame (header included; the low 16 bits), a four-character
// invoke id, then one XML document. Answers repeat the invoke id of their
// request; events and the device-list follow-up carry "9999".
//
// Threads: pure functions of their arguments; any thread.
#pragma once

#include "core/str.h"

#include <vector>

// The ECMA-323 edition 4 CSTA namespace.
extern const char csta_namespace_ed4[];
// The ECMA-354 application-session namespace and the XML Schema instance
// namespace.
extern const char csta_namespace_session[];
extern const char csta_namespace_xsi[];
// The declarations of answers and of events (the latter with a blank
// before "?>").
extern const char csta_answer_declaration[];
extern const char csta_event_declaration[];

// The longest frame the 16-bit length field can describe.
constexpr int csta_max_frame = 65535;

// The frame of invoke id and XML text. A frame the length field cannot
// describe is logged and not built: the result is empty, which nothing
// sends.
str csta_frame_message(const str& invoke_id, const str& xml);

// One child element of a request: its name with any namespace prefix
// removed, its decoded value and its raw content.
struct csta_child {
    str name;
    str value;
    str raw;
};
// The child elements of a request element's content, in order (text
// between them is passed over; at most 256 are read).
std::vector<csta_child> csta_children(const str& content);
// The invoke id of a received frame header (bytes 4 to 7; short headers
// give what is there).
str csta_invoke_id(const str& header);
// "<?xml ...?>" and the empty element of that name in the CSTA namespace.
str csta_positive_response(const str& element);
// "<?xml ...?>" and CSTAErrorCode holding <operation> with the value.
str csta_error_response(const str& value);

// The fallback of the request table: status 500, reason and answer
// "serviceNotSupported", framed with the request's invoke id.
void csta_unsupported_request(const str& header, const str& content, int& status, str& reason, str& answer);
// DirectedPickupCall is not offered: answered like an unknown request.
void csta_directed_pickup_call(const str& header, const str& content, int& status, str& reason, str& answer);
// The message sent after the answer of GetSwitchingFunctionDevices: the
// handler's follow-up, which it has already framed (with invoke id "9999",
// in segments when long), unchanged.
str csta_switching_function_devices_follow_up(const str& follow_up);
