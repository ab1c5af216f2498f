// Memory under a flood of unauthenticated input, for the two tables such
// input grows: the failure accounting of the IP access list (one failed
// request each from N distinct forged source addresses within one
// blacklist period), the black list (five failed requests each from B
// distinct forged addresses, which blocks every one of them) and the DNS
// cache (M distinct names answered with the longest TTL a name server can
// send). Prints the table sizes and the growth of the resident set and of
// the heap for each flood.
//
//   sipserver_flood_bench [--addresses N] [--blocked B] [--names M]
//
// Defaults: 1,000,000 addresses, 100,000 blocked, 200,000 names. No
// network is used.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "core/ip.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "sipserver/access_list.h"
#include "sipserver/dns_resolver.h"

namespace {

long rss_kb() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
    fclose(f);
    return kb;
}

long heap_kb() { return (long)(mallinfo2().uordblks / 1024); }

str forged(int n) {
    str a((char)0, 4);
    a.set_at(0, (char)(100 + ((n >> 22) & 0x3F)));
    a.set_at(1, (char)(64 + ((n >> 16) & 0x3F)));
    a.set_at(2, (char)((n >> 8) & 0xFF));
    a.set_at(3, (char)(n & 0xFF));
    return a;
}

void print_growth(const char* what, int inputs, long rss0, long heap0) {
    long rss = rss_kb() - rss0, heap = heap_kb() - heap0;
    printf("%-28s rss +%ld KiB, heap +%ld KiB, %.0f bytes per input\n", what, rss, heap,
           inputs ? (rss > heap ? rss : heap) * 1024.0 / inputs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    int addresses = 1000000, blocked = 100000, names = 200000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--addresses")) addresses = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--names")) names = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--blocked")) blocked = atoi(argv[i + 1]);
    }
    lock_bypass = true;
    // A flood faster than the blacklist period: nothing ages out meanwhile.
    set_setting_raw(s_blacklist_period, str("3600000"));

    long rss0 = rss_kb(), heap0 = heap_kb();
    for (int i = 0; i < addresses; i++)
        report_authentication_result(rtimestamp::from_ms(1000 + i / 1000), forged(i), false, str("sip"));
    printf("access list: %d forged addresses, %d records, %d attempts kept\n", addresses,
           authentication_failures_size(), authentication_list_size());
    print_growth("access list flood:", addresses, rss0, heap0);
    clear_bw_lists();

    rss0 = rss_kb();
    heap0 = heap_kb();
    int refused = 0;
    for (int i = 0; i < blocked; i++)
        for (int n = 0; n < 5; n++)
            report_authentication_result(rtimestamp::from_ms(1000 + n), forged(i), false, str("sip"));
    for (int i = 0; i < blocked; i++)
        if (!is_address_allowed(forged(i))) refused++;
    printf("black list: %d forged addresses blocked in turn, %d still refused\n", blocked, refused);
    print_growth("black list flood:", blocked, rss0, heap0);
    clear_bw_lists();
    {
        mutex_holder h(ctrl_queue_mutex);   // the BlackListAdr events
        ctrl_queue.clear();
    }

    rss0 = rss_kb();
    heap0 = heap_kb();
    for (int i = 0; i < names; i++)
        dns_services.add_entry(str::format("n%d.flood.example", i), str("198.51.100.1"), 0x7FFFFFFF, dns_a);
    printf("dns cache: %d names, %d entries\n", names, dns_services.cache_size());
    print_growth("dns cache flood:", names, rss0, heap0);
    dns_services.clear();
    return 0;
}
