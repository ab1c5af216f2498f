// Stand-in for the plug-and-play descriptions and file generator: entries, MAC ranges and User-Agent patterns are read without the provisioning parameters, no phone is bound on the way, and the generated file only names its arguments.
#include "provisioning/pnp_files.h"

#include <algorithm>

#include "config/identity.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/rewrite.h"
#include "core/xml.h"
#include "provisioning/frame_hooks.h"
#include "provisioning/pnp_entries.h"

std::map<str, str> pnp_mac_ranges;
std::vector<str> pnp_ua;
// generate_pnp_file leaves its latest arguments here and counts its calls below, including calls
// that return an empty text.
pnp_generation last_pnp_generation;
int pnp_generation_count = 0;

namespace {

bool is_hex(unsigned c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

str join_ids(const std::vector<int>& ids) {
    str out;
    for (size_t i = 0; i < ids.size(); i++) {
        if (i) out += ",";
        out += str::format("%d", ids[i]);
    }
    return out;
}

str parameter(const std::map<str, str>& parameters, const char* name) {
    auto it = parameters.find(str(name));
    return it == parameters.end() ? str() : it->second;
}

std::vector<xml_node> children(const xml_node& node) {
    std::vector<xml_node> list;
    str rest = node.raw_content();
    // xml_take_element cuts an element out of rest in each round, which is what ends the loop.
    // Pieces that parse to a node without a name are dropped.
    while (!rest.empty()) {
        xml_node child = xml_node::parse(xml_take_element(rest), false);
        if (!child.name().empty()) list.push_back(child);
    }
    return list;
}

}  // namespace

void load_pnp_description(const str& text) {
    xml_node root = xml_node::parse(text, true);
    if (root.name() != "plug-and-play") return;
    // Patterns and ranges start over with each load, but pnp_entries is not cleared: an entry from
    // an earlier load remains until a file of the same name replaces it.
    pnp_ua.clear();
    pnp_mac_ranges.clear();
    for (const xml_node& child : children(root)) {
        str name = child.name().to_lower();
        if (name == "mac-range") {
            str vendor = child.get_attribute(str("vendor"));
            str ranges = child.value();
            for (int i = 0;; i++) {
                str w = ranges.word(i, str(" \t\r\n"));
                if (w.empty()) break;
                if (!vendor.empty()) pnp_mac_ranges[w] = vendor;
            }
        } else if (name == "http") {
            for (const xml_node& ua : children(child))
                if (ua.name().equals_nocase("ua")) pnp_ua.push_back(ua.value());
        } else if (name == "file") {
            pnp_entry e;
            e.fields[str("encoding")] = child.get_attribute(str("encoding"));
            for (const xml_node& f : children(child)) {
                str field = f.name().to_lower();
                if (field == "anonymous") {
                    e.fields[field] = f.value().equals_nocase("true") ? str("true") : str("false");
                } else if (field == "protocol") {
                    str list = f.value().to_lower();
                    const char* transports[] = {"tftp", "http", "https"};
                    // Each transport gets an explicit flag: "tftp, https" stores true for tftp and
                    // https and false for http. An entry with no protocol element gets no flags at
                    // all, which find_pnp_file_entry treats as allowed.
                    for (const char* t : transports) {
                        bool on = false;
                        for (int i = 0; i < 16 && !on; i++) {
                            str item = list.word(i, ',').trim(str(" \t\r\n"));
                            on = item == t;
                        }
                        e.fields[str(t)] = on ? str("true") : str("false");
                    }
                } else if (field != "parameter") {
                    // Other elements are kept under their lower-case names, and a repeated one
                    // overwrites the earlier text. The "pattern" and "template" fields read
                    // further down come from here.
                    e.fields[field] = f.value();
                }
            }
            pnp_entries[child.get_attribute(str("name"))] = e;
        }
    }
}

bool match_file_pattern(const str& name, const str& pattern) {
    if (name.length() != pattern.length()) return false;
    for (int i = 0; i < name.length(); i++) {
        unsigned p = pattern.at(i), c = name.at(i);
        if (p == '?') continue;
        if (p == '#' && is_hex(c)) continue;
        // Other bytes compare exactly, so their case counts: "AB#" matches "ABf" but not "abf".
        if (p != c) return false;
    }
    return true;
}

str find_pnp_file_entry(const str& name, const str& transport, bool& needs_credentials) {
    for (const auto& e : pnp_entries) {
        str pattern = e.second.get("pattern");
        if (pattern.empty() || !match_file_pattern(name, pattern)) continue;
        // Set as soon as the pattern matches, so it is filled in even when the transport is then
        // refused. An entry without the anonymous element needs credentials.
        needs_credentials = !e.second.get("anonymous").equals_nocase("true");
        const char* flag = transport == "tftp" ? "tftp" : transport == "http" ? "http" : transport == "https" ? "https" : nullptr;
        // Only a stored "false" refuses a known transport: a missing flag reads as empty text and
        // lets it through. An unknown transport has no flag name and is refused. Either way later
        // entries are not tried.
        if (!flag || e.second.get(flag) == "false") return str();
        return e.first;
    }
    return str();
}

str find_vendor_for_mac(const str& mac) {
    // A text too short to hold six characters has no vendor, even if a shorter key were stored.
    if (mac.length() < 6) return str();
    auto it = pnp_mac_ranges.find(mac.left(6).to_upper());
    return it == pnp_mac_ranges.end() ? str() : it->second;
}

std::vector<int> find_accounts_for_mac(const str& mac) {
    std::vector<int> ids;
    if (mac.empty()) return ids;
    for (int row : macs.select(str("adr"), mac.to_upper(), 0x7fffffff, 0, false)) {
        int user = macs.get(row, str("user")).to_int();
        // A row whose user reads as 0 adds nothing, and a user found in several rows is taken
        // once.
        if (user != 0 && std::find(ids.begin(), ids.end(), user) == ids.end()) ids.push_back(user);
    }
    // The stable sort keeps accounts with equal names in the order in which their rows were
    // selected.
    std::stable_sort(ids.begin(), ids.end(), [](int a, int b) { return get_user_name(a) < get_user_name(b); });
    return ids;
}

bool is_pnp_user_agent(const str& user_agent) {
    for (const str& p : pnp_ua)
        if (!regex_match_list(user_agent, p, false).empty()) return true;
    return false;
}

str generate_pnp_file(const std::vector<int>& accounts, const str& entry, const std::map<str, str>& parameters) {
    last_pnp_generation.accounts = accounts;
    last_pnp_generation.entry = entry;
    last_pnp_generation.parameters = parameters;
    pnp_generation_count++;
    auto it = pnp_entries.find(entry);
    // An entry without a template gives nothing, as a missing template would.
    if (it == pnp_entries.end() || it->second.get("template") == "none") return str();
    str ip = parameter(parameters, "ip");
    // The address arrives as raw bytes, 4 for IPv4 and 16 for IPv6. Any other length, including a
    // missing parameter, prints as empty text.
    str ip_text = ip.length() == 4 || ip.length() == 16 ? ip_to_text(ip, false) : str();
    // In XML, entry, mac and filename are escaped because quotes or angle brackets in them would
    // break the attributes; the plain form below writes them as they are.
    if (it->second.get("encoding") == "xml")
        return str::format("<file entry=\"%s\" accounts=\"%s\" ip=\"%s\" mac=\"%s\" filename=\"%s\"/>\n",
                           xml_escape(entry), join_ids(accounts), ip_text,
                           xml_escape(parameter(parameters, "mac")), xml_escape(parameter(parameters, "filename")));
    return str::format("entry=%s\naccounts=%s\nip=%s\nmac=%s\nfilename=%s\n", entry, join_ids(accounts), ip_text,
                       parameter(parameters, "mac"), parameter(parameters, "filename"));
}
