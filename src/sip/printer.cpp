// The writer of SIP text: one rendering of a message per transmission, with
// the address placeholders filled for that destination and transport.
//
// Every line written has CR, LF and NUL turned into blanks, so no value
// taken from the network or from the call-control half can end a header
// early and add one of its own.

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/ip.h"
#include "core/log.h"
#include "sip/chars.h"
#include "sip/packet.h"
#include "sip/printer_sources.h"

namespace {

// --- what the printer reads from above --------------------------------------------

bool default_short_header() { return false; }
str default_ip_replacement_list() { return str(); }
ip_address default_local_sip_address(const str&, int, const str&) { return ip_address(); }
str default_rtp_binding(int) { return str(); }
str default_web_address(const str&, bool) { return str(); }

constexpr printer_hooks default_hooks = {default_short_header, default_ip_replacement_list,
                                         default_local_sip_address, default_rtp_binding, default_web_address};
printer_hooks hooks = default_hooks;

// --- the address representation table --------------------------------------------

std::mutex replacement_mutex;
std::atomic<bool> replacement_filled{false};
std::map<std::string, str> replacement_table;   // dotted quad -> representation

void fill_replacement_table_nolock() {
    str list = hooks.ip_replacement_list().trim(str::lws);
    for (int n = 0;; n++) {
        str entry = list.word(n, ' ');
        if (entry.empty()) break;
        int slash = entry.find("/");
        if (slash < 0) continue;
        str address = entry.left(slash).trim(str::lws);
        str representation = entry.substr(slash + 1).word(0, '/').trim(str::lws);
        // word() skips leading separators; a representation must start
        // right behind the slash.
        if (entry.at(slash + 1) == '/') representation = str();
        if (!is_dotted_quad(address) || representation.empty()) continue;
        replacement_table[address.to_string()] = representation;
        if (log_enabled(LOG_SIP, 5))
            write_log(LOG_SIP, 5, str::format("SIP IP address representation: %s -> %s", address, representation),
                      str());
    }
}

// --- placeholder filling -----------------------------------------------------------------

// What one transmission needs to fill placeholders; values are looked up
// once per message and reused for every line.
struct fill_context {
    const str& destination;
    int transport;
    const str& socket_name;
    bool have_sip = false;
    ip_address sip;
    bool have_media = false;
    str media;

    fill_context(const str& d, int t, const str& s) : destination(d), transport(t), socket_name(s) {}

    const ip_address& sip_address() {
        if (!have_sip) {
            sip = hooks.local_sip_address(socket_name, transport, destination);
            have_sip = true;
        }
        return sip;
    }

    const str& media_address() {
        if (!have_media) {
            str bytes;
            const int n = destination.length();
            str binding = n == 4 || n == 16 ? hooks.rtp_binding(n) : str();
            if (binding.length() == n && binding != str((char)0, n))
                bytes = binding;
            else
                bytes = hooks.local_sip_address(str(), transport, destination).address;
            media = replace_ip_address(ip_to_text(bytes, false));
            have_media = true;
        }
        return media;
    }

    // False for an unknown key.
    bool value_of(const char* k, int n, str& out) {
        auto is = [&](const char* name) { return (int)strlen(name) == n && memcmp(k, name, n) == 0; };
        if (is("x-pre-trans")) {
            out = transport == 1 ? str("udp") : transport == 2 ? str("tcp") : transport == 3 ? str("tls") : str();
        } else if (is("x-pre-adr")) {
            out = replace_ip_address(ip_to_text(sip_address().address, true));
        } else if (is("x-pre-adrs")) {
            out = media_address();
        } else if (is("x-pre-port")) {
            out = str(sip_address().port, 0);
        } else if (is("x-pre-ipv")) {
            out = destination.length() == 16 ? str("IP6") : str("IP4");
        } else if (is("x-pre-http")) {
            out = hooks.web_address(destination, false);
        } else if (is("x-pre-https")) {
            out = hooks.web_address(destination, true);
        } else {
            return false;
        }
        return true;
    }
};

const char prefix[] = "{x-pre-";
const int prefix_length = sizeof(prefix) - 1;

str fill(const str& text, fill_context& ctx) {
    const char* p = text.data();
    const int n = text.length();
    std::string_view view(p, n);
    size_t at = view.find(prefix);
    if (at == std::string_view::npos) return text;
    std::string out;
    out.reserve(n + 32);
    size_t done = 0;   // bytes of text already copied
    // The search goes on behind each inserted value, so a value that itself
    // holds a placeholder text is never expanded again and the loop ends.
    while (at != std::string_view::npos) {
        size_t close = view.find('}', at + prefix_length);
        if (close == std::string_view::npos) break;
        // The key: the first blank-separated word inside the braces.
        size_t ks = at + 1, ke = ks;
        while (ke < close && p[ke] != ' ') ke++;
        str value;
        if (!ctx.value_of(p + ks, (int)(ke - ks), value)) break;
        out.append(p + done, at - done);
        out.append(value.data(), value.length());
        done = close + 1;
        at = view.find(prefix, done);
    }
    out.append(p + done, n - done);
    return str(out.data(), (int)out.size());
}

// Appends one line: name, value with CR, LF and NUL turned into blanks,
// and the line end.
void put_line(std::string& out, const char* name, const str& value) {
    out += name;
    size_t at = out.size();
    out.append(value.data(), value.length());
    for (size_t i = at; i < out.size(); i++) {
        char c = out[i];
        if (c == '\r' || c == '\n' || c == 0) out[i] = ' ';
    }
    out += "\r\n";
}

void put_line(std::string& out, const str& name, const str& value) {
    size_t at = out.size();
    out.append(name.data(), name.length());
    out += ": ";
    out.append(value.data(), value.length());
    for (size_t i = at; i < out.size(); i++) {
        char c = out[i];
        if (c == '\r' || c == '\n' || c == 0) out[i] = ' ';
    }
    out += "\r\n";
}

}  // namespace

void set_printer_hooks(const printer_hooks& h) {
    hooks.short_header = h.short_header ? h.short_header : default_hooks.short_header;
    hooks.ip_replacement_list = h.ip_replacement_list ? h.ip_replacement_list : default_hooks.ip_replacement_list;
    hooks.local_sip_address = h.local_sip_address ? h.local_sip_address : default_hooks.local_sip_address;
    hooks.rtp_binding = h.rtp_binding ? h.rtp_binding : default_hooks.rtp_binding;
    hooks.web_address = h.web_address ? h.web_address : default_hooks.web_address;
}

void reset_printer_hooks() { hooks = default_hooks; }

str replace_ip_address(const str& address) {
    if (!replacement_filled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(replacement_mutex);
        if (!replacement_filled.load(std::memory_order_relaxed)) {
            fill_replacement_table_nolock();
            replacement_filled.store(true, std::memory_order_release);
        }
    }
    if (replacement_table.empty()) return address;
    auto it = replacement_table.find(address.to_string());
    return it == replacement_table.end() ? address : it->second;
}

// Test hook: forget the table so that the next call reads the setting again.
// Only for single-threaded tests.
void reset_ip_replacement_table() {
    std::lock_guard<std::mutex> g(replacement_mutex);
    replacement_table.clear();
    replacement_filled.store(false, std::memory_order_release);
}

str fill_placeholders(const str& text, const str& destination, int transport, const str& socket_name) {
    fill_context ctx(destination, transport, socket_name);
    return fill(text, ctx);
}

str sip_packet::print(const str& destination, int transport_number) const {
    const bool s = hooks.short_header();
    fill_context ctx(destination, transport_number, socket_name);
    std::string out;
    out.reserve(1024);

    // Start line.
    if (is_request) {
        str line = first_token;
        line += ' ';
        line += fill(request_uri.print(), ctx);
        line += " SIP/2.0";
        put_line(out, "", line);
    } else {
        put_line(out, "SIP/2.0 ", str::format("%d %s", status, reason));
    }

    for (const str& v : via) put_line(out, s ? "v: " : "Via: ", fill(v, ctx));
    for (const sip_address& a : route) put_line(out, "Route: ", fill(a.print_name_addr(), ctx));
    for (const sip_address& a : record_route) put_line(out, "Record-Route: ", fill(a.print_name_addr(), ctx));
    for (const sip_address& a : path) put_line(out, "Path: ", fill(a.print_name_addr(), ctx));
    put_line(out, s ? "f: " : "From: ", from.print_name_addr());
    put_line(out, s ? "t: " : "To: ", to.print_name_addr());
    put_line(out, s ? "i: " : "Call-ID: ", call_id);
    put_line(out, "CSeq: ", str::format("%u %s", cseq, cseq_method));
    if (is_request) put_line(out, "Max-Forwards: ", str(max_forwards, 0));
    for (const sip_address& a : contact) put_line(out, s ? "m: " : "Contact: ", fill(a.print_name_addr(), ctx));
    for (const sip_header& h : headers) put_line(out, h.name, fill(h.value, ctx));
    if (!expires.empty()) put_line(out, "Expires: ", expires);

    // Body: SDES keys travel only in responses and over TLS.
    const bool crypto_allowed = !is_request || transport_number == 3;
    std::string body;
    for (const sdp& d : sdps) {
        str printed = fill(d.print(crypto_allowed), ctx);
        body.append(printed.data(), printed.length());
    }
    for (const str& b : bodies) body.append(b.data(), b.length());

    if (!content_type.empty()) put_line(out, s ? "c: " : "Content-Type: ", content_type);
    out += s ? "l: " : "Content-Length: ";
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    out += body;
    return str(out.data(), (int)out.size());
}
