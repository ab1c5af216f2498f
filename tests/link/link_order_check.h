// The order rules a call-control half relies on, checked by the link test
// driver over every event and command it sees:
//   - a leg that the call-control half placed (StartDialog) is reported by
//     UpdateCID before any other event of it;
//   - no command names a leg by number after that leg's DialogEND (until
//     the number is announced again by GetDialogPolicy, GetDialogState or
//     UpdateCID).
// Not thread-safe: the driver calls it under its own lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

class link_order_check {
public:
    typedef std::vector<std::pair<std::string, std::string>> values;   // element name, decoded value
    static constexpr int leg_count = 512;

    // A decimal leg number 0 to 511; -1 for any other text.
    static int leg_number(const std::string& text) {
        if (text.empty() || text.size() > 3) return -1;
        int n = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return -1;
            n = n * 10 + (c - '0');
        }
        return n < leg_count ? n : -1;
    }
    // The last value of that name; empty when absent.
    static std::string value(const values& v, const char* name) {
        std::string found;
        for (const auto& m : v)
            if (m.first == name) found = m.second;
        return found;
    }

    // An event of the server half. Returns the violation it shows, or empty.
    std::string on_event(const std::string& event, const values& v) {
        if (event == "UpdateCID") {
            int n = leg_number(value(v, "New"));
            if (n < 0) return std::string();
            std::string fault;
            if (unannounced[n] > 0)
                fault = "leg " + std::to_string(n) + " posted " + std::to_string(unannounced[n]) +
                        " event(s) before its UpdateCID";
            announce(n);
            return fault;
        }
        int n = leg_number(value(v, "Call-ID"));
        if (n < 0 || event == "TAPI") return std::string();   // TAPI names a SIP Call-ID
        if (event == "GetDialogPolicy" || event == "GetDialogState") {
            announce(n);
        } else if (event == "DialogEND") {
            live[n] = false;
            ended[n] = true;
            unannounced[n] = 0;
        } else if (!live[n]) {
            // A leg not announced yet: fine for a leg that will never get an
            // UpdateCID (an inbound leg), a fault once its UpdateCID comes.
            unannounced[n]++;
            ended[n] = false;
        }
        return std::string();
    }

    // A command of the call-control half naming the leg text call_id.
    std::string on_command(const std::string& name, const std::string& call_id) const {
        int n = leg_number(call_id);
        if (n >= 0 && ended[n]) return name + " names leg " + std::to_string(n) + " after its DialogEND";
        return std::string();
    }

    bool is_ended(int n) const { return n >= 0 && n < leg_count && ended[n]; }

private:
    void announce(int n) {
        live[n] = true;
        ended[n] = false;
        unannounced[n] = 0;
    }
    bool live[leg_count] = {};
    bool ended[leg_count] = {};
    int unannounced[leg_count] = {};
};
