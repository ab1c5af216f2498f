/*
 * Routes the text of a SIP message to a trace. A message of a call leg in use is handed to that
 * leg; any other passes a setting chosen by its method, which a watchlisted host overrides, and is
 * logged with its SDES keys masked. The level check comes last, in write_trace_log.
 */
#include "media/sip_trace.h"

#include "config/settings.h"
#include "core/ip.h"
#include "core/log.h"
#include "media/call_port.h"
#include "sip/packet.h"

namespace {

void write_trace_log(const str& address, const str& direction, const str& text) {
    if (log_enabled(LOG_SIP, 5)) write_log(LOG_SIP, 5, str::format("SIP %s %s:", direction, address), text);
}

}  // namespace

bool is_on_sip_watchlist(const str& address) {
    str list = get_setting(s_log_sip_watchlist);
    if (list.empty()) return false;
    // Only the transport before the first colon is cut off, so the colons of a bracketed IPv6 host
    // survive.
    int colon = address.find(":");
    str host = host_of_address(colon < 0 ? str() : address.substr(colon + 1));
    for (int n = 0;; n++) {
        str entry = list.word(n, ' ');
        if (entry.empty()) return false;
        if (host_of_address(entry) == host) return true;
    }
}

void trace_sip_packet(const sip_packet& message, const str& address, const str& direction, const str& text) {
    // A leg's messages go into its own trace, which also logs them.
    if (call_port* leg = used_call_port(message.call_port_index)) {
        leg->trace_sip_packet(text, direction, address);
        return;
    }
    int setting = s_log_sip_dialog;
    if (message.cseq_method == m_register)
        setting = s_log_sip_register;
    else if (message.cseq_method == m_subscribe || message.cseq_method == m_notify)
        setting = s_log_sip_subnot;
    // Only the exact text "false" switches a kind off; an empty setting leaves it on.
    if (get_setting(setting) == "false" && !is_on_sip_watchlist(address)) return;
    write_trace_log(address, direction, mask_sdes_keys(text));
}

str mask_sdes_keys(const str& text) {
    static const str inline_word("inline:");
    int at = text.find(inline_word);
    if (at < 0) return text;
    str out;
    int copied = 0;
    while (at >= 0) {
        int key = at + inline_word.length();
        int end = key;
        // The key ends at the lifetime or MKI ("|"), a blank or the line end.
        while (end < text.length()) {
            char c = text.at(end);
            if (c == '|' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';') break;
            end++;
        }
        out += text.substr(copied, key - copied);
        if (end > key) out += "****";
        // Copying resumes at the delimiter, which is therefore kept: "inline:AbC|2^20" becomes
        // "inline:****|2^20". The search goes on from there, so several keys in one message are
        // each replaced.
        copied = end;
        int next = text.substr(end).find(inline_word);
        at = next < 0 ? -1 : end + next;
    }
    out += text.substr(copied);
    return out;
}
