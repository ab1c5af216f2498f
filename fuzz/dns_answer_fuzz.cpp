// Feeds the DNS answer parser (dns_resolver::receive and parse_response)
// with arbitrary bytes. A query for "fuzz.example.com" is in flight, so the
// input reaches the record parsing: byte 0 chooses the asked type, byte 1
// whether the input is taken whole (raw: only its first two bytes are
// replaced by the query id) or wrapped (the input's bytes 2 to 11 as the
// rest of the header, then the matching question, then the rest of the
// input as records). The cache is read back through every type afterwards.
#include <cstddef>
#include <cstdint>

#include "core/ip.h"
#include "core/mutex.h"
#include "sipserver/dns_resolver.h"

static void drop(const str&, const str&) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    static const str server("\x7f\x00\x00\x35", 4);   // 127.0.0.53
    if (!ready) {
        lock_bypass = true;
        set_dns_query_sender(drop);
        ready = true;
    }
    if (size < 2) return 0;
    static const int types[] = {dns_a, dns_srv, dns_naptr, dns_aaaa};
    int type = types[data[0] % 4];
    bool raw = data[1] & 1;
    str input((const char*)data, (int)size);

    dns_services.clear();
    dns_services.server = server;
    const str name("fuzz.example.com");
    dns_services.resolve(name, type, callback(dns_no_callback));
    if (dns_services.pending.empty()) return 0;
    int id = dns_services.pending.begin()->first;

    str packet;
    packet += (char)((id >> 8) & 0xFF);
    packet += (char)(id & 0xFF);
    if (raw) {
        packet += input.substr(2);
    } else {
        str header = input.substr(2, 10);
        packet += header;
        if (header.length() < 10) packet += str((char)0, 10 - header.length());
        str query = dns_resolver::make_query(name, id, type);
        packet += query.substr(12);   // the question as asked
        packet += input.substr(12);
    }
    dns_services.receive(packet, ip_address(server, 53), dns_services.query_socket(id));

    str out;
    int next = 0;
    dns_resolver::read_name(packet, (int)(data[1] % (size + 1)), out, next);
    for (int t = 0; t <= 4; t++) dns_services.lookup(name, t, out);
    dns_services.canonical_name(name);
    dns_services.clear();
    return 0;
}
