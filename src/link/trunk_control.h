// The call-control end of the trunk exchange: the commands SetupTrunk,
// DeleteTrunk and ReregisterTrunk that keep the SIP server's trunk records
// in step with table trunks, and the handler of the TrunkStatus event that
// the server posts after every final response to a trunk's REGISTER.
//
// A trunk is named on the link by its row id in trunks, in decimal (Name of
// the commands, Trunk of TrunkStatus).
//
// Writers run on the call-control half with main_mutex held and queue the
// envelope (send_srv_soap); every value is XML-escaped, flags and
// identifiers included, so no cell can add or close an element; the
// server's reader decodes the entities, so honest values arrive unchanged.
// soap_trunk_status runs on the http_thread_queue worker with main_mutex
// held.
#pragma once

#include "core/str.h"

// The values of one SetupTrunk, one member per element.
struct trunk_setup_values {
    str name;             // Name: the row id
    str trunk_name;       // TrunkName
    str display_name;     // DisplayName
    str account;          // Account: empty for a trunk that does not register
    str registrar;        // Registrar
    str username;         // Username
    str password;         // Password
    str outbound_proxy;   // OutboundProxy
    str expires;          // Expires
    str keepalive;        // Keepalive
    str request_timeout;  // RequestTimeout
    str rfc_rtp;          // RfcRtp
    str analog_trunk;     // AnalogTrunk
    str dtmf;             // DTMF
    str use_uuid;         // UseUUID
    str uuid;             // UUID
    str inter_office;     // InterOffice
    str dial_plan;        // DialPlan
    str direction;        // Direction, only written when not empty
    str disabled;         // Disabled, only written when not empty
    str proxy_require;    // ProxyRequire, only written when not empty
    str address;          // Address, only written when not empty
    str domains;          // Domains: blank-separated names
    str icid_value;       // IcidValue
    str did;              // DID: blank-separated numbers
    str area_code;        // AreaCode
    str country_code;     // CountryCode
};

// SetupTrunk with the elements in this order: Name, TrunkName, DisplayName,
// Account, Registrar, Username, Password, OutboundProxy, Expires,
// Keepalive, RequestTimeout, RfcRtp, AnalogTrunk, DTMF, UseUUID, UUID,
// InterOffice, DialPlan, then Direction, Disabled, ProxyRequire and Address
// each only when not empty, then Domains, IcidValue, DID, AreaCode,
// CountryCode.
void srv_setup_trunk(const trunk_setup_values& v);
// DeleteTrunk: Name.
void srv_delete_trunk(const str& name);
// ReregisterTrunk: Name.
void srv_reregister_trunk(const str& name);

// TrunkStatus (Trunk, Message, Minor, Report): keeps the trunk's last
// status in its row (status, minor), logs a change of Message and e-mails
// changes and registration metrics as the row's send_email asks. A Trunk
// that names no row is ignored. Given the raw content of the message
// element.
void soap_trunk_status(const str& content);
