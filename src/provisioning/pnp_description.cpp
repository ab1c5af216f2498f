// The plug-and-play description: its reader and the lookups of the file
// servers and the HTTP dispatcher.
#include <string_view>

#include "config/table.h"
#include "core/log.h"
#include "core/rewrite.h"
#include "core/text.h"
#include "core/xml.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"

// Keys are kept just as the description writes them, while find_vendor_by_mac asks with six
// upper-case characters for a full MAC, so only a prefix written in that form is found.
std::map<str, str> pnp_mac_ranges;
std::vector<str> pnp_ua;

namespace {

// A provisioning parameter of a file entry: created when it is new, has a
// display text and its entry names a vendor; marked active when it exists.
// An existing row keeps its value, display and vendor, so what the
// administrator set survives reloads.
void read_parameter(const xml_node& element, const str& vendor) {
    str name = element.get_attribute(str("name"));
    if (name.empty()) return;
    str value, display;
    for (const xml_node& c : element.child_elements()) {
        str n = c.name().to_lower();
        if (n == "value") value = c.value();
        else if (n == "display") display = c.value();
    }
    // Row 0 stands for no such parameter. Only then do display and vendor matter: a missing
    // display ends quietly, a missing vendor with a log line.
    int row = pnp_parms.find(str("name"), name);
    if (row == 0) {
        if (display.empty()) return;
        if (vendor.empty()) {
            if (log_enabled(LOG_GENERAL, 2))
                write_log(LOG_GENERAL, 2, str::format("No vendor specified for parameter %s", display), str::null);
            return;
        }
        row = pnp_parms.create_row(false);
        pnp_parms.set(row, str("name"), name, false, false);
        pnp_parms.set(row, str("value"), value, false, false);
        pnp_parms.set(row, str("display"), display, false, false);
        pnp_parms.set(row, str("vendor"), vendor, false, false);
    }
    // Reached for new and existing rows alike. load_pnp_description sets the rows to false before
    // it reads the entries, so a parameter that the new description no longer names stays inactive
    // but keeps its value.
    pnp_parms.set(row, str("active"), str("true"), true, false);
}

// Clears all three flags first, so the element replaces the defaults of pnp_entry instead of
// adding to them: "tftp, HTTPS" leaves http off, and an empty list allows nothing.
void read_protocols(const str& list, pnp_entry& e) {
    e.tftp = e.http = e.https = false;
    for (const str& raw : split_to_list(list, ',')) {
        str item = raw.trim(str::lws);
        if (item.equals_nocase("tftp")) e.tftp = true;
        else if (item.equals_nocase("http")) e.http = true;
        else if (item.equals_nocase("https")) e.https = true;
    }
}

pnp_entry read_file_entry(const xml_node& element) {
    pnp_entry e;
    e.encoding = element.get_attribute(str("encoding"));
    // Elements are taken in document order, and a parameter gets the vendor read so far: the
    // vendor element has to stand before the parameters that rely on it.
    for (const xml_node& c : element.child_elements()) {
        str n = c.name().to_lower();
        if (n == "pattern") e.pattern = c.value();
        else if (n == "vendor") e.vendor = c.value();
        else if (n == "pnp-vendor") e.pnp_vendor = c.value();
        else if (n == "pnp-model") e.pnp_model = c.value();
        else if (n == "pnp-version") e.pnp_version = c.value();
        else if (n == "pnp-url") e.pnp_url = c.value();
        else if (n == "pnp-content-type") e.pnp_content_type = c.value();
        else if (n == "anonymous") e.anonymous = c.value().equals_nocase("true");
        else if (n == "protocol") read_protocols(c.value(), e);
        else if (n == "parameter") read_parameter(c, e.vendor);
    }
    return e;
}

}  // namespace

void load_pnp_description(const str& text) {
    xml_node root = xml_node::parse(text, true);
    if (root.name() != "plug-and-play") return;
    pnp_ua.clear();
    pnp_mac_ranges.clear();
    // Parameters are switched off here and switched on again by read_parameter as the file entries
    // are read, so this must come before the loop.
    for (int row : pnp_parms.select_all(0x7fffffff, 0, false)) pnp_parms.set(row, str("active"), str("false"), true, false);
    // Entries of earlier loads stay until an entry of the same name comes.
    pnp_entry_map entries = *pnp_entries.get();
    for (const xml_node& child : root.child_elements()) {
        str name = child.name().to_lower();
        if (name == "mac-range") {
            str vendor = child.get_attribute(str("vendor"));
            str ranges = child.value();
            if (vendor.empty()) continue;
            for (const str& prefix : split_to_list(ranges, " \t\r\n")) pnp_mac_ranges[prefix] = vendor;
        } else if (name == "http") {
            for (const xml_node& ua : child.child_elements())
                if (ua.name().equals_nocase("ua")) pnp_ua.push_back(ua.value());
        } else if (name == "file") {
            // The entry is replaced as a whole, not merged: an element missing from the new
            // description falls back to its default, and of two files with one name the later
            // wins.
            entries[child.get_attribute(str("name"))] = read_file_entry(child);
        }
    }
    // Published only once the whole description is read, so lookups do not meet a half-loaded map.
    pnp_entries.set(std::move(entries));
}

bool is_hex_digit(unsigned c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool match_file_pattern(const str& name, const str& pattern) {
    if (name.length() != pattern.length()) return false;
    if (name.empty()) return true;
    // Every request walks the entries up to the first match: the bytes are
    // read directly rather than one call each.
    std::string_view n = name.view(), p = pattern.view();
    for (size_t i = 0; i < n.size(); i++) {
        unsigned char pc = (unsigned char)p[i], c = (unsigned char)n[i];
        if (pc == '?') continue;
        if (pc == '#' && is_hex_digit(c)) continue;
        // A "#" that met no hex digit also comes here, so it still matches a literal "#" in the
        // name. With "cfg##.xml", "cfg0a.xml" matches and "cfg0g.xml" does not.
        if (pc != c) return false;
    }
    return true;
}

str find_pnp_file(const str& name, const str& protocol, bool& needs_account) {
    auto entries = pnp_entries.get();
    for (const auto& e : *entries) {
        const pnp_entry& entry = e.second;
        if (entry.pattern.empty() || !match_file_pattern(name, entry.pattern)) continue;
        // Set before the protocol is checked, so the caller gets the value even when the entry
        // refuses the protocol and the result is empty.
        needs_account = !entry.anonymous;
        bool allowed = (protocol == "tftp" && entry.tftp) || (protocol == "http" && entry.http) ||
                       (protocol == "https" && entry.https);
        return allowed ? e.first : str();
    }
    return str();
}

str find_vendor_by_mac(const str& mac) {
    // For "00aabb112233" the key looked up is "00AABB".
    auto it = pnp_mac_ranges.find(mac.left(6).to_upper());
    return it == pnp_mac_ranges.end() ? str() : it->second;
}

bool is_pnp_user_agent(const str& user_agent) {
    for (const str& p : pnp_ua)
        if (!regex_replace_simple(user_agent, str::format("!%s!m!", p)).empty()) return true;
    return false;
}

// Counts entries kept from earlier loads too, whereas pnp_ua_size covers the last load alone.
int pnp_entries_size() { return (int)pnp_entries.get()->size(); }
int pnp_ua_size() { return (int)pnp_ua.size(); }
