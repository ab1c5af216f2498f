// The zone texts keep the layout the installed name server has always been
// given, blank-only lines included.
#include "config/host_dns.h"

#include <vector>

#include "config/settings.h"
#include "core/file.h"
#include "config/host_root.h"

const char exchange_alias_label[] = "pbx";

namespace {

const char named_conf_file[] = "/etc/bind/named.conf";
const char forward_file[] = "/etc/bind/db.zintrax.forward";
const char reverse_file[] = "/etc/bind/db.zintrax.reverse";

// The dot-separated parts of a text, exactly (empty parts kept); a part
// that does not exist is empty.
str part(const str& text, int n) {
    int index = 0, start = 0;
    for (int i = 0; i <= text.length(); i++) {
        if (i == text.length() || text.at(i) == '.') {
            if (index == n) return text.substr(start, i - start);
            index++;
            start = i + 1;
        }
    }
    return str();
}

str domain_of(const char* file) { return host_setting(s_dns_domain_name, file, true); }
str eth1_of(const char* file) { return host_setting(s_eth1_address, file, true); }

}  // namespace

str named_conf_text() {
    str a = eth1_of(named_conf_file);
    str d = domain_of(named_conf_file);
    str forwarders = str::format("forwarders {\n %s;\n %s;\n };", host_setting(s_dns_forwarder1, named_conf_file, true),
                                 host_setting(s_dns_forwarder2, named_conf_file, true));
    str listen = str::format("listen-on { 127.0.0.1; %s; };", a);
    str zones(
        "zone \".\" { type hint; file \"/etc/bind/db.root\"; }; \n"
        "zone \"localhost\" { type master; file \"/etc/bind/db.local\"; }; \n"
        "zone \"127.in-addr.arpa\" { type master; file \"/etc/bind/db.127\"; }; \n"
        "zone \"0.in-addr.arpa\" { type master; file \"/etc/bind/db.0\"; }; \n"
        "zone \"255.in-addr.arpa\" { type master; file \"/etc/bind/db.255\"; };");
    str forward = str::format("zone \"%s\" { type master; file \"/etc/bind/db.zintrax.forward\"; };", d);
    str reverse = str::format(
        "zone \"%s.%s.%s.in-addr.arpa\" { type master; notify no; file \"/etc/bind/db.zintrax.reverse\"; };",
        part(a, 2), part(a, 1), part(a, 0));
    return str::format("options { \n directory \"/var/cache/bind\"; \n %s\n %s\n %s\n};\n%s\n%s\n%s\n", forwarders,
                       str("auth-nxdomain no;"), listen, zones, forward, reverse);
}

str forward_zone_text() {
    str d = domain_of(forward_file);
    str a = eth1_of(forward_file);
    str ttl(";\n$TTL 604800");
    str soa = str::format(
        ";\n@ IN SOA ns.%s. root.%s. (\n 2009100100 ;\n 604800 ;\n 86400 ;\n 2419200 ;\n 604800 );", d, d);
    str records = str::format(";\n@ IN NS ns.%s.\n@ IN A %s\nns IN A %s\n", d, a, a);
    str aliases = str::format(";\n%s IN CNAME ns\nntp IN CNAME ns\ntftp IN CNAME ns\n%S IN CNAME ns\nftp IN CNAME ns\n;\n",
                              part(d, 0), exchange_alias_label);
    return str::format("\n%s\n%s\n%s \n%s \n\n%s\n%s\n;\n", ttl, soa, records, aliases,
                       str("; Customer specific data should be added to the below file"),
                       str("$INCLUDE /etc/bind/db.zintrax.forward.custom"));
}

str reverse_zone_text() {
    str d = domain_of(reverse_file);
    str a = eth1_of(reverse_file);
    str ttl(";\n$TTL 604800\n");
    str soa = str::format(";\n@ IN SOA ns.%s. root.%s. (\n 1 ;\n 604800 ;\n 86400 ;\n 2419200 ;\n 604800 );", d, d);
    str records = str::format(";\n@ IN NS ns.\n%s IN PTR ns.%s.\n", part(a, 3), d);
    return str::format("\n%s\n%s\n%s \n%s\n%s\n;\n", ttl, soa, records,
                       str("; Customer specific data should be added to the below file"),
                       str("$INCLUDE /etc/bind/db.zintrax.reverse.custom"));
}

void write_named_conf() { write_file(named_conf_text(), host_path(named_conf_file)); }
void write_forward_zone() { write_file(forward_zone_text(), host_path(forward_file)); }
void write_reverse_zone() { write_file(reverse_zone_text(), host_path(reverse_file)); }

void write_dns_server_files() {
    write_named_conf();
    write_forward_zone();
    write_reverse_zone();
}
