#include "sipserver/bind_addresses.h"

#include "core/ip.h"

void make_bind_addresses(const str& list, std::vector<str>& out) {
    for (int n = 0;; n++) {
        str word = list.word(n, ' ');
        if (word.empty()) break;
        str host = host_of_address(word);
        str port = port_of_address(word);
        if (port.empty()) {
            if (system_ipv4) out.push_back(str::format("0.0.0.0/%s", word));
            if (system_ipv6) out.push_back(str::format("[::]/%s", word));
        } else {
            out.push_back(str::format("%s/%s", host, port));
        }
    }
}
