// The two readers of the internal control link. Each takes one envelope,
// skips everything that is not a Body of an Envelope (any prefixes), and for
// every message element inside a Body calls the handler that its name
// (prefix removed, compared with case) selects in the direction's table.
// Unknown names, and names whose handler is not installed, are dropped
// without a message. A handler gets the raw content of its message element
// and reads its values with read_link_values.
//
// dispatch_srv_soap runs on the sip_thread_queue worker under srv_run_mutex
// (inside pbxsrv_soap); dispatch_ctrl_soap on the http_thread_queue worker
// under main_mutex (inside tolvard_soap).
#pragma once

#include <initializer_list>

#include "core/str.h"

typedef void (*link_handler)(const str& content);

// Commands: true when a StartDialog was among the messages (the drain then
// gives the SIP threads their turn). An empty text is dropped at once.
bool dispatch_srv_soap(const str& envelope);
// Events.
void dispatch_ctrl_soap(const str& envelope);

// The local part of an element name (the rule of strip_name_prefix):
// "sns:SetCodecs" gives "SetCodecs", "Body" stays "Body".
str strip_xml_prefix(const str& name);

// One value a handler reads: the element name without prefix and where its
// decoded value goes. An absent element leaves the output as it was, a
// repeated one gives the last value.
struct link_value {
    const char* name;
    str* value;
};
void read_link_values(const str& content, std::initializer_list<link_value> values);

// Appends <name>value</name> with the value XML-escaped: every value a
// writer puts into an envelope goes through it. The _if_set form writes
// nothing for an empty value.
void add_link_element(str& out, const char* name, const str& value);
void add_link_element_if_set(str& out, const char* name, const str& value);

// The text with the content of every element whose local name is
// "Password" replaced by "****": envelopes are only ever logged through it.
str mask_link_secrets(const str& text);

// Replaces the handler of a message name of the command (srv) or event
// (ctrl) table; false when the table holds no such name. The command
// table's handlers are the SIP server's and media's, installed by the frame
// at start-up (frame/wiring.cpp, install_listeners), before any thread
// runs; tests replace single handlers too.
bool set_srv_soap_handler(const char* name, link_handler handler, link_handler* old = nullptr);
bool set_ctrl_soap_handler(const char* name, link_handler handler, link_handler* old = nullptr);

// A test tool's view of the events: when set, dispatch_ctrl_soap hands every
// event message (name without prefix, raw content) to the tap first, and
// calls the table's handler only when the tap returns false.
typedef bool (*link_tap)(const str& name, const str& content);
void set_ctrl_soap_tap(link_tap tap);
