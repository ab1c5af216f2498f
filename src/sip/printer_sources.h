// What the printer reads from the subsystems above sip when it fills the
// address placeholders and picks the header names: installed once at
// start-up by the frame (frame/wiring.cpp). Until then each answer is
// a safe default: long header names, no address representations, no local
// address (printed as 0.0.0.0, port 0), no RTP binding and no web address.
#pragma once

#include "core/ip.h"
#include "core/str.h"

struct printer_hooks {
    // Setting short_header: compact header names.
    bool (*short_header)();
    // Setting ip_replacement_list: "address/representation" entries.
    str (*ip_replacement_list)();
    // The address and port of "{x-pre-adr}" and "{x-pre-port}" for the
    // socket, transport and destination.
    ip_address (*local_sip_address)(const str& socket_name, int transport, const str& destination);
    // The media's binding for destinations of that address length (4 or
    // 16); empty or all zeros when there is none.
    str (*rtp_binding)(int length);
    // The web address of "{x-pre-http}" and "{x-pre-https}".
    str (*web_address)(const str& destination, bool https);
};

// Installs the hooks; a null member keeps that member's default. Called on
// the main thread before any other thread prints a message.
void set_printer_hooks(const printer_hooks& hooks);
// Back to the defaults (tests).
void reset_printer_hooks();
