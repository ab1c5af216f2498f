// A CSTA client for tests: an application session on a socketless
// connection that monitors one account, and the events that reached it.
#pragma once

#include <string>
#include <vector>

#include "config/identity.h"
#include "core/str.h"
#include "cti/csta_monitors.h"
#include "cti/csta_sessions.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

struct csta_watcher {
    http_request connection{2, false};
    str session;
    int id = 0;

    // Watches the account's address (or the device text given) under the id.
    explicit csta_watcher(int account, int monitor_id = 424242, const std::string& device = "") {
        session = str::format("w%019d", monitor_id);
        http_session s(2);
        s.set_variable(str("id"), session);
        s.set_variable(str("domain"), str::format("%d", get_user_domain(account)));
        s.set_variable(str("tcp_socket"), str::from(std::to_string(connection.key())));
        create_http_session(s, session);
        id = monitor_id;
        csta_add_monitor(id, device.empty() ? get_user_address(account) : str::from(device), session);
    }
    ~csta_watcher() {
        csta_remove_session_monitors(session);
        remove_http_session(session);
    }

    // The XML of every frame that arrived since the last call, in order.
    std::vector<std::string> events() {
        connection.send_posted();
        std::string all = connection.detached_output.to_string();
        connection.detached_output = str();
        std::vector<std::string> out;
        size_t at = 0;
        while (at + 8 <= all.size()) {
            size_t length = ((unsigned char)all[at + 2] << 8) | (unsigned char)all[at + 3];
            if (length < 8 || at + length > all.size()) break;
            out.push_back(all.substr(at + 8, length - 8));
            at += length;
        }
        return out;
    }
    // The root element names of events().
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const std::string& e : events()) {
            size_t lt = e.find('<', e.find("?>"));
            size_t end = e.find_first_of(" >", lt);
            out.push_back(e.substr(lt + 1, end - lt - 1));
        }
        return out;
    }
};
