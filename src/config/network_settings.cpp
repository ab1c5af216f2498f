// The settings loader calls read_os_network_settings after the settings file,
// so the network settings show what the host actually uses.
#include "config/network_settings.h"

#include <vector>

#include "config/settings.h"
#include "core/file.h"
#include "config/host_root.h"

namespace {

// A missing or unreadable file reads as empty text and changes nothing.
// Read below host_root(), never from the machine's own /etc outside an
// appliance build.
str read_host_file(const char* path) { return read_file(host_path(path), true); }

// CR, LF and CR LF each end one line. Empty lines are kept, but a line break at the end of the
// text adds no further line.
std::vector<str> split_lines(const str& text) {
    std::vector<str> lines;
    int pos = 0, n = text.length();
    while (pos < n) {
        int end = pos;
        while (end < n && text.at(end) != '\r' && text.at(end) != '\n') end++;
        lines.push_back(text.substr(pos, end - pos));
        // Steps onto the LF of a CR LF pair; otherwise the pair would yield an extra empty line.
        if (end < n && text.at(end) == '\r' && end + 1 < n && text.at(end + 1) == '\n') end++;
        pos = end + 1;
    }
    return lines;
}


// Words of a line: separated by runs of blanks, each trimmed of blanks,
// tabs, CR and LF (so "\taddress" reads as "address").
std::vector<str> words(const str& line) {
    std::vector<str> out;
    int pos = 0, n = line.length();
    while (pos < n) {
        while (pos < n && line.at(pos) == ' ') pos++;
        if (pos >= n) break;
        int start = pos;
        while (pos < n && line.at(pos) != ' ') pos++;
        str w = line.substr(start, pos - start).trim(str(" \t\r\n"));
        // A word made only of tabs is kept as an empty entry, so word positions agree with
        // rest_from, which also separates at blanks only.
        out.push_back(w);
    }
    return out;
}

// A position past the end reads as empty, so short lines need no length check in the readers.
str word(const std::vector<str>& w, size_t i) { return i < w.size() ? w[i] : str(); }

str rest_from(const str& line, int word_index) {
    int pos = 0, n = line.length();
    for (int k = 0; k < word_index; k++) {
        while (pos < n && line.at(pos) == ' ') pos++;
        while (pos < n && line.at(pos) != ' ') pos++;
    }
    while (pos < n && line.at(pos) == ' ') pos++;
    return line.substr(pos);
}

void store(int index, const str& value) { set_setting(index, value, true); }

void read_interfaces() {
    str text = read_host_file("/etc/network/interfaces");
    int base = -1;   // index of the current interface's dhcp setting
    for (const str& line : split_lines(text)) {
        std::vector<str> w = words(line);
        str first = word(w, 0);
        if (first == "iface") {
            str name = word(w, 1);
            // The settings after each dhcp setting are reached by offset: 1 address, 2 netmask, 3
            // gateway. Their order in the settings list must therefore stay as it is. Another
            // interface, such as "lo", sets base to -1, so its lines are ignored.
            base = name == "eth0" ? s_eth0_dhcp : name == "eth1" ? s_eth1_dhcp : -1;
            if (base < 0) continue;
            // Clears the old values before the stanza's lines are read; a netmask or gateway
            // missing from the file would otherwise survive from the settings file.
            for (int k = 1; k <= 5; k++) store(base + k, str());
            // In "iface eth0 inet dhcp" the method is word 3. Anything other than "dhcp" counts as
            // static.
            store(base, str(word(w, 3) == "dhcp" ? "dhcp" : "static"));
        } else if (base >= 0 && first == "address") {
            store(base + 1, word(w, 1));
        } else if (base >= 0 && first == "netmask") {
            store(base + 2, word(w, 1));
        } else if (base >= 0 && first == "gateway") {
            store(base + 3, word(w, 1));
            store(s_dhcp_gateway, str());
        }
    }
}

void read_resolv_conf() {
    str text = read_host_file("/etc/resolv.conf");
    int count = 0;
    for (const str& line : split_lines(text)) {
        std::vector<str> w = words(line);
        if (word(w, 0) != "nameserver") continue;
        count++;
        // Further name servers are ignored. With only one in the file, the second setting keeps
        // its former value.
        if (count == 1) store(s_dns_server1, word(w, 1));
        else if (count == 2) store(s_dns_server2, word(w, 1));
    }
}

str strip_semicolons(const str& s) { return s.trim(';'); }

}  // namespace

void read_dhcpd_conf() {
    str text = read_host_file("/etc/dhcp3/dhcpd.conf");
    for (const str& line : split_lines(text)) {
        std::vector<str> w = words(line);
        if (word(w, 0) == "option" && word(w, 1) == "domain-name-servers") {
            // Blanks go first so that the closing semicolon is the last character when it is
            // stripped.
            str rest = rest_from(line, 2).trim(str(" \t\r\n"));
            store(s_dns_servers, strip_semicolons(rest));
        } else if (word(w, 0) == "range") {
            store(s_dhcp_range_start, word(w, 1));
            store(s_dhcp_range_end, strip_semicolons(word(w, 2)));
        }
    }
}

void read_named_conf_forwarders() {
    str text = read_host_file("/etc/bind/named.conf");
    std::vector<str> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        if (word(words(lines[i]), 0) != "forwarders") continue;
        for (int k = 0; k < 2 && i + 1 < lines.size(); k++) {
            // Addresses are expected on the lines after the keyword, one per line. Advancing i
            // here also keeps the outer loop from reading them again.
            str line = lines[++i].trim_left(';');
            int semi = 0;
            while (semi < line.length() && line.at(semi) != ';') semi++;
            store(k == 0 ? s_dns_forwarder1 : s_dns_forwarder2, line.left(semi).trim(str(" \t\r\n")));
        }
    }
}

void read_os_network_settings() {
    read_interfaces();
    read_resolv_conf();
    read_dhcpd_conf();
    read_named_conf_forwarders();
}
