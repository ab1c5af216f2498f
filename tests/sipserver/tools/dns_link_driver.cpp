// Drives DNS lookups over the control link against a real name server:
// writes DNSRequest commands as the call-control half does, lets the
// server half's drain handle them (on this one thread, which holds
// srv_run_mutex the whole time as the sip_thread_queue worker would while
// it runs a job), serves the resolver's sockets and timers, and prints every
// DNSResponse that the server half posts.
//
//   dns_link_driver --nameserver ADDR [--search DOMAIN] [--limit SECONDS]
//
// Reads batches of requests from standard input, one request per line:
// Adr, Type and Arg separated by tabs ("-" for Type: no Type element).
// A line "wait" ends a batch: the requests of the batch are written, the
// command drain runs once, and every DNSResponse already queued then is
// printed with "now" in front (answered while its request was handled);
// the driver then serves the network until each request of the batch with
// a non-empty Adr has its answer (printed with "later") or the limit runs
// out (the missing count is printed as "missing N", status 1).
// Output lines: "now|later Adr=<..> Type=<..> Result=<..> Arg=<..>", the
// lines of a multi-line Result joined by " | ".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/xml.h"
#include "link/dns_link.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "core/server_lock.h"
#include "driver_support.h"

namespace {

std::string scratch;

// Line ends of multi-line answers as " | " (a CR LF, CR or LF each).
std::string one_line(const str& text) {
    std::string in = text.to_string(), out;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == '\r' || in[i] == '\n') {
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') i++;
            out += " | ";
        } else {
            out += in[i];
        }
    }
    while (out.size() >= 3 && out.compare(out.size() - 3, 3, " | ") == 0) out.resize(out.size() - 3);
    return out;
}

// Prints and counts the DNSResponses queued for the call-control half.
int print_responses(const char* when) {
    std::vector<str> envelopes;
    {
        mutex_holder h(ctrl_queue_mutex);
        for (const str& e : ctrl_queue) envelopes.push_back(e);
        ctrl_queue.clear();
    }
    int n = 0;
    for (const str& e : envelopes) {
        str rest = xml_node::parse(e, true).raw_content();
        while (!rest.empty()) {
            xml_node body = xml_node::parse(xml_take_element(rest), false);
            if (strip_xml_prefix(body.name()) != "Body") continue;
            str messages = body.raw_content();
            while (!messages.empty()) {
                xml_node m = xml_node::parse(xml_take_element(messages), false);
                if (strip_xml_prefix(m.name()) != "DNSResponse") continue;
                str adr, type, result, arg;
                read_link_values(m.raw_content(),
                                 {{"Adr", &adr}, {"Type", &type}, {"Result", &result}, {"Arg", &arg}});
                printf("%s Adr=<%s> Type=<%s> Result=<%s> Arg=<%s>\n", when, one_line(adr).c_str(),
                       one_line(type).c_str(), one_line(result).c_str(), one_line(arg).c_str());
                n++;
            }
        }
    }
    fflush(stdout);
    return n;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    driver_network net;
    net.port = 0;
    net.ask_aaaa = false;
    int limit_s = 40;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--nameserver" && i + 1 < argc) net.nameserver = argv[++i];
        else if (a == "--search" && i + 1 < argc) net.search = argv[++i];
        else if (a == "--limit" && i + 1 < argc) limit_s = atoi(argv[++i]);
        else if (a == "--log") {
            log_up = true;
            set_log_level(9);
            set_log_to_stderr(true);
            for (int f = 0; f <= 14; f++) set_log_facility(f, true);
        } else {
            fprintf(stderr, "usage: dns_link_driver --nameserver ADDR [--search DOMAIN] [--limit S] [--log]\n");
            return 2;
        }
    }
    if (!open_driver_network("dns-link-driver", net, scratch)) {
        fprintf(stderr, "cannot set up the network\n");
        remove_driver_scratch(scratch);
        return 1;
    }
    srv_run_mutex.lock();
    int status = 0;
    std::vector<std::vector<std::string>> batch;
    std::string line;
    auto run_batch = [&]() {
        int expected = 0;
        for (auto& r : batch) {
            std::string adr = r.size() > 0 ? r[0] : "";
            std::string type = r.size() > 1 ? r[1] : "-";
            std::string arg = r.size() > 2 ? r[2] : "";
            if (type == "-") type.clear();
            srv_dns_request(str::from(adr), str::from(arg), str::from(type));
            if (!adr.empty()) expected++;
        }
        batch.clear();
        pbxsrv_soap();
        int got = print_responses("now");
        rtimestamp start = rtimestamp::now();
        while (got < expected && rtimestamp::now().ms_since(start) < limit_s * 1000) {
            serve_driver_pass(100, [](const str&, const str&, const ip_address&) {});
            got += print_responses("later");
        }
        if (got < expected) {
            printf("missing %d\n", expected - got);
            fflush(stdout);
            status = 1;
        }
    };
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "wait") run_batch();
        else batch.push_back(split_tabs(line));
    }
    if (!batch.empty()) run_batch();
    srv_run_mutex.unlock();
    remove_driver_scratch(scratch);
    return status;
}
