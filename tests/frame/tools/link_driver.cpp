// The whole exchange with a test driver in place of the call-control
// dispatch, for black-box tests of the legs.
//
//   link_driver [--port N] [--port-file FILE] [--events FILE]
//               [--b2bua TARGET] [--policy USER=PASSWORD]... [--realm REALM]
//               -- TOLVARD-ARGS...
//
// The server half runs as in tolvard (TOLVARD-ARGS are tolvard's own
// options, e.g. --no-daemon --dir DIR). Every event the server half posts
// for the call-control half is written as one JSON line:
//   {"n":SEQ,"event":"DialogEND","Call-ID":"3"}
// (one member per value element, name without prefix, value decoded) to
// the --events file and to every connected script. The events of
// registrations, trunks and the server notices other than UpdateCID also
// reach their real handlers; the dialog events reach only the driver.
//
// Scripted mode (always on): a TCP listener on 127.0.0.1 (--port, 0 or
// absent: any free port; the port number goes to --port-file and to the
// events file as {"event":"listening","port":N}). A script writes one
// command per line:
//   <sns:SetDialogState>...</sns:SetDialogState>   a command body (several
//                  message elements may follow each other), sent in one
//                  envelope
//   <env:Envelope ...>...</env:Envelope>            a whole envelope, as is
//   history        all events so far, then {"event":"history-end"}
//   check          {"event":"check","violations":N}
//   status         {"event":"status","text":...}: the status dump's object
//                  counts ("call_port_index: 0" and so on)
//   ping           {"event":"pong"}
//   load           {"event":"load","percent":N}: the media thread's busy
//                  share over the last 3-second sample (get_cpu_load)
// and reads the event lines. Lines longer than 1 MiB close the connection.
//
// B2BUA mode (--b2bua TARGET): the driver also answers like a simple call
// object: SetDialogPolicy from the --policy table (Found with the realm
// and credentials of a known caller, Found false for anyone else), then
// for every incoming call SetDialogState 100 and a StartDialog to TARGET
// (a SIP URI; each "{user}" is replaced by the called user); 180 to the caller
// when the other leg rings, 200 to both legs and ConnectCalls once it answers, and the
// other leg ended (StateCode 487, or 480 to an unanswered caller) when one
// leg hangs up, is refused before it answered, or ends.
//
// Checks (each a {"event":"violation","what":...} line, counted by
// "check"): an UpdateCID whose leg already posted events since it was
// last ended (a leg's event preceded its UpdateCID), and a command naming
// a leg by number after its DialogEND.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/str.h"
#include "core/xml.h"
#include "core/mutex.h"
#include "frame/wiring.h"
#include "sipserver/cpu_load.h"
#include "core/main_mutex.h"
#include "frame/startup.h"
#include "frame/status_dump.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "../../link/link_order_check.h"

namespace {

// --- options --------------------------------------------------------------------

struct options {
    int port = 0;
    std::string port_file;
    std::string events_file;
    std::string b2bua_target;                      // empty: scripted only
    std::map<std::string, std::string> policy;     // user -> password
    std::string realm = "pbx.test";                // realm of the policy's challenges
};
options opt;

// --- output ---------------------------------------------------------------------

std::mutex out_mutex;              // guards everything below
FILE* events_out = nullptr;
std::vector<std::string> history;  // every event line so far
std::vector<int> clients;          // connected scripts
long long sequence = 0;
int violations = 0;

std::string json_escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += (char)c;
            }
        }
    }
    return out;
}

void send_line(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += (size_t)n;
    }
}

// Caller holds out_mutex. members: pairs of name and value, in order.
void emit_nolock(const std::string& event, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string line = "{\"n\":" + std::to_string(++sequence) + ",\"event\":\"" + json_escape(event) + "\"";
    for (const auto& m : members) line += ",\"" + json_escape(m.first) + "\":\"" + json_escape(m.second) + "\"";
    line += "}\n";
    history.push_back(line);
    if (events_out) {
        fputs(line.c_str(), events_out);
        fflush(events_out);
    }
    for (int fd : clients) send_line(fd, line);
}

void violation_nolock(const std::string& what, const std::string& detail) {
    violations++;
    emit_nolock("violation", {{"what", what}, {"detail", detail}});
}

// --- the order checks ------------------------------------------------------------

link_order_check order;

int leg_number(const std::string& text) { return link_order_check::leg_number(text); }

std::string member(const std::vector<std::pair<std::string, std::string>>& members, const char* name) {
    return link_order_check::value(members, name);
}

// Caller holds out_mutex.
void check_event_nolock(const std::string& event, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string fault = order.on_event(event, members);
    if (!fault.empty()) violation_nolock("event before UpdateCID", fault);
}

// The message elements of a command text (a body or an envelope), one pair
// per CallID value they hold.
void command_messages(const str& text, std::vector<std::pair<std::string, std::string>>& out) {
    str rest = text;
    for (int guard = 0; !rest.empty() && guard < 100000; guard++) {
        xml_node node = xml_node::parse(xml_take_element(rest), false);
        if (node.name().empty()) continue;
        str name = strip_xml_prefix(node.name());
        if (name == "Envelope" || name == "Body") {
            command_messages(node.raw_content(), out);
            continue;
        }
        // Every CallID counts: ConnectCalls names two legs.
        str children = node.raw_content();
        bool named = false;
        for (int g = 0; !children.empty() && g < 100000; g++) {
            xml_node child = xml_node::parse(xml_take_element(children), false);
            if (strip_xml_prefix(child.name()) != "CallID") continue;
            out.push_back({name.to_string(), child.value().to_string()});
            named = true;
        }
        if (!named) out.push_back({name.to_string(), std::string()});
    }
}

// Sends one command line of a script or of the B2BUA. Caller holds out_mutex.
void send_command_nolock(const std::string& line) {
    str text = str::from(line);
    std::vector<std::pair<std::string, std::string>> messages;
    command_messages(text, messages);
    for (const auto& m : messages) {
        std::string fault = order.on_command(m.first, m.second);
        if (!fault.empty()) violation_nolock("command after DialogEND", fault);
    }
    if (line.find("Envelope") != std::string::npos)
        queue_srv_soap(text);
    else
        send_srv_soap(text);
}

// --- the B2BUA ------------------------------------------------------------------------

std::string xml_text(const std::string& s) { return xml_escape(str::from(s)).to_string(); }

std::string element(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + xml_text(value) + "</" + name + ">";
}

// The user part of a SIP address text ("<sip:41@host>" gives "41").
std::string user_of(const std::string& address) {
    size_t at = address.find('@');
    size_t colon = address.rfind(':', at);
    if (at == std::string::npos || colon == std::string::npos) return std::string();
    return address.substr(colon + 1, at - colon - 1);
}

struct b2bua_call {
    int caller = -1;
    int callee = -1;           // -1 until UpdateCID
    std::string callee_name;   // the CallID of the StartDialog
    bool answered = false;
    bool ended = false;
};
std::map<std::string, b2bua_call> calls_by_name;   // by callee name
std::map<int, std::string> call_of_leg;            // leg -> callee name
int next_call = 1;

std::string set_state(int leg, int code) {
    return "<sns:SetDialogState>" + element("CallID", std::to_string(leg)) +
           "<PlayFile></PlayFile><PlayLoop>false</PlayLoop><PlayAlert>false</PlayAlert><ConfDest></ConfDest>"
           "<AnalyseDTMF>false</AnalyseDTMF>" +
           element("StateCode", std::to_string(code)) + (code == 180 ? "<Ring180>true</Ring180>" : "") +
           "<StateReason></StateReason><Moderator>false</Moderator></sns:SetDialogState>";
}

// Ends the other leg of the call of this leg: a code of 300 or more ends a
// leg (BYE once answered, CANCEL or a final refusal before).
void b2bua_end_other_nolock(int leg) {
    auto it = call_of_leg.find(leg);
    if (it == call_of_leg.end()) return;
    b2bua_call& c = calls_by_name[it->second];
    if (c.ended) return;
    c.ended = true;
    int other = leg == c.caller ? c.callee : c.caller;
    if (other < 0 || order.is_ended(other)) return;
    send_command_nolock(set_state(other, other == c.caller && !c.answered ? 480 : 487));
}

void b2bua_event_nolock(const std::string& event, const std::vector<std::pair<std::string, std::string>>& members) {
    if (opt.b2bua_target.empty()) return;
    if (event == "GetDialogPolicy") {
        std::string leg = member(members, "Call-ID");
        std::string user = user_of(member(members, "From"));
        auto p = opt.policy.find(user);
        std::string body = "<sns:SetDialogPolicy>" + element("CallID", leg);
        if (p != opt.policy.end())
            body += element("Found", "true") + "<Trusted></Trusted>" + element("Realm", opt.realm) +
                    element("Username", p->first) + element("Password", p->second) +
                    "<ChallengeRefresh></ChallengeRefresh><Trunk>false</Trunk>";
        else
            body += element("Found", "false");
        body += "</sns:SetDialogPolicy>";
        send_command_nolock(body);
        return;
    }
    if (event == "GetDialogState") {
        int caller = leg_number(member(members, "Call-ID"));
        if (caller < 0) return;
        std::string called = user_of(member(members, "To"));
        std::string target = opt.b2bua_target;
        // Every "{user}" is replaced, so that a target such as
        // "sip:{user}@127.0.0.1:50{user}" reaches each callee on its own port.
        for (size_t u = target.find("{user}"); u != std::string::npos; u = target.find("{user}", u + called.size()))
            target.replace(u, 6, called);
        std::string name = "b2bua-" + std::to_string(next_call++) + "@driver";
        b2bua_call c;
        c.caller = caller;
        c.callee_name = name;
        calls_by_name[name] = c;
        call_of_leg[caller] = name;
        send_command_nolock(set_state(caller, 100));
        send_command_nolock("<sns:StartDialog>" + element("CallID", name) + "<AlertInfo></AlertInfo>" +
                            element("URI", "<" + target + ">") + element("From", member(members, "From")) +
                            element("To", "<" + target + ">") +
                            "<OutboundProxy></OutboundProxy><AnalyseDTMF>false</AnalyseDTMF>"
                            "<CodecLock>false</CodecLock></sns:StartDialog>");
        return;
    }
    if (event == "UpdateCID") {
        auto it = calls_by_name.find(member(members, "Old"));
        int n = leg_number(member(members, "New"));
        if (it == calls_by_name.end() || n < 0) return;
        it->second.callee = n;
        call_of_leg[n] = it->first;
        return;
    }
    int leg = leg_number(member(members, "Call-ID"));
    if (leg < 0) return;
    auto it = call_of_leg.find(leg);
    if (it == call_of_leg.end()) return;
    b2bua_call& c = calls_by_name[it->second];
    if (event == "DialogResponse" && leg == c.callee && !c.ended) {
        if (member(members, "Method") != "INVITE") return;
        int code = atoi(member(members, "Code").c_str());
        if (code >= 180 && code < 200) {
            send_command_nolock(set_state(c.caller, 180));
        } else if (code >= 200 && code < 300 && !c.answered) {
            c.answered = true;
            send_command_nolock(set_state(c.caller, 200));
            // Both legs of a connected call stand at 200, as a call object
            // keeps them: the called leg can then send re-INVITEs itself.
            send_command_nolock(set_state(c.callee, 200));
            send_command_nolock("<sns:ConnectCalls>" + element("CallID", std::to_string(c.caller)) +
                                element("CallID", std::to_string(c.callee)) + "</sns:ConnectCalls>");
        } else if (code >= 300 && !c.answered) {
            // A refused re-INVITE of an answered call leaves the call up.
            b2bua_end_other_nolock(leg);
        }
        return;
    }
    if (event == "DialogHangup") {
        b2bua_end_other_nolock(leg);
        return;
    }
    if (event == "DialogEND") {
        b2bua_end_other_nolock(leg);
        call_of_leg.erase(leg);
    }
}

// --- the tap -------------------------------------------------------------------------

// Events that also reach their real handlers: everything but the dialog
// events, which only the driver answers.
bool dialog_event(const std::string& name) {
    static const char* names[] = {"GetDialogPolicy", "GetDialogState", "DialogResponse", "DialogHangup",
                                  "DialogEOF",       "DialogDTMF",     "DialogEND",      "DialogTimoutReport",
                                  "DialogHold",      "DialogRec",      "CMC",            "DialogRefer",
                                  "UpdateCID",       "TAPI",           "DNSResponse"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

bool on_event(const str& name, const str& content) {
    std::vector<std::pair<std::string, std::string>> members;
    str rest = content;
    for (int guard = 0; !rest.empty() && guard < 100000; guard++) {
        xml_node node = xml_node::parse(xml_take_element(rest), false);
        if (node.name().empty()) continue;
        members.push_back({strip_xml_prefix(node.name()).to_string(), node.value().to_string()});
    }
    std::string event = name.to_string();
    std::lock_guard<std::mutex> hold(out_mutex);
    emit_nolock(event, members);
    check_event_nolock(event, members);
    b2bua_event_nolock(event, members);
    return dialog_event(event);
}

// --- the script listener ------------------------------------------------------------------

int open_listener(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    return ntohs(a.sin_port);
}

void handle_line(int fd, std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    line = line.substr(start);
    // Taken before out_mutex: the event tap holds main_mutex when it takes
    // out_mutex, so the other order could deadlock.
    str counts;
    if (line == "status") {
        mutex_holder h(main_mutex);
        counts = dump_object_counts();
    }
    std::lock_guard<std::mutex> hold(out_mutex);
    if (line[0] == '<') {
        send_command_nolock(line);
    } else if (line == "history") {
        for (const std::string& h : history) send_line(fd, h);
        send_line(fd, "{\"event\":\"history-end\"}\n");
    } else if (line == "check") {
        send_line(fd, "{\"event\":\"check\",\"violations\":" + std::to_string(violations) + "}\n");
    } else if (line == "status") {
        send_line(fd, "{\"event\":\"status\",\"text\":\"" + json_escape(counts.to_string()) + "\"}\n");
    } else if (line == "ping") {
        send_line(fd, "{\"event\":\"pong\"}\n");
    } else if (line == "load") {
        send_line(fd, "{\"event\":\"load\",\"percent\":" + std::to_string(get_cpu_load()) + "}\n");
    } else {
        send_line(fd, "{\"event\":\"error\",\"what\":\"unknown line\",\"line\":\"" + json_escape(line) + "\"}\n");
    }
}

void serve_scripts(int listener) {
    // The stop signals belong to the exchange's own signal thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::map<int, std::string> pending;   // fd -> bytes of an unfinished line
    const size_t line_limit = 1 << 20;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        for (const auto& p : pending) fds.push_back({p.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                timeval tv{2, 0};
                setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                std::lock_guard<std::mutex> hold(out_mutex);
                clients.push_back(c);
                pending[c] = std::string();
            }
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            int fd = fds[i].fd;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            bool drop = n <= 0;
            if (!drop) {
                std::string& acc = pending[fd];
                acc.append(buf, (size_t)n);
                size_t nl;
                while ((nl = acc.find('\n')) != std::string::npos) {
                    std::string line = acc.substr(0, nl);
                    acc.erase(0, nl + 1);
                    handle_line(fd, line);
                }
                if (acc.size() > line_limit) drop = true;
            }
            if (drop) {
                std::lock_guard<std::mutex> hold(out_mutex);
                for (size_t k = 0; k < clients.size(); k++)
                    if (clients[k] == fd) clients.erase(clients.begin() + (long)k);
                pending.erase(fd);
                close(fd);
            }
        }
    }
}

int usage() {
    fprintf(stderr,
            "usage: link_driver [--port N] [--port-file FILE] [--events FILE] [--b2bua TARGET]\n"
            "                   [--policy USER=PASSWORD]... [--realm REALM] -- TOLVARD-ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--port") opt.port = atoi(argv[++i]);
        else if (a == "--port-file") opt.port_file = argv[++i];
        else if (a == "--events") opt.events_file = argv[++i];
        else if (a == "--b2bua") opt.b2bua_target = argv[++i];
        else if (a == "--realm") opt.realm = argv[++i];
        else if (a == "--policy") {
            std::string p = argv[++i];
            size_t eq = p.find('=');
            if (eq == std::string::npos) return usage();
            opt.policy[p.substr(0, eq)] = p.substr(eq + 1);
        } else {
            return usage();
        }
    }
    if (!opt.events_file.empty()) {
        events_out = fopen(opt.events_file.c_str(), "a");
        if (!events_out) {
            perror(opt.events_file.c_str());
            return 2;
        }
    }
    int listener = open_listener(opt.port);
    if (listener < 0) {
        perror("listen");
        return 2;
    }
    int port = local_port(listener);
    if (!opt.port_file.empty()) {
        std::string tmp = opt.port_file + ".tmp";
        FILE* f = fopen(tmp.c_str(), "w");
        if (!f) return 2;
        fprintf(f, "%d\n", port);
        fclose(f);
        rename(tmp.c_str(), opt.port_file.c_str());
    }
    {
        std::lock_guard<std::mutex> hold(out_mutex);
        emit_nolock("listening", {{"port", std::to_string(port)}});
    }
    set_ctrl_soap_tap(on_event);
    std::thread(serve_scripts, listener).detach();

    std::vector<char*> args;
    args.push_back(argv[0]);
    for (; i < argc; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    install_core_hooks();
    return tolvard_main((int)args.size() - 1, args.data());
}
