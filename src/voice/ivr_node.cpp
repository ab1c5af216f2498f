#include "voice/ivr_node.h"

#include <map>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/rewrite.h"
#include "core/soap_notifications.h"
#include "core/text.h"
#include "core/url_text.h"
#include "core/xml.h"
#include "core/soap_envelope.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "provisioning/http_client.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "sip/uri.h"
#include "trunkcalls/dial_plans.h"

namespace {

const char* const state_announcement = "announcement";
const char* const timer_kind = "ivrto";
const char* const service_headers = "SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n";
// A destination is a number or an address; longer text is no destination
// (and is not worth decoding entity by entity).
const int destination_limit = 1024;
// A timer longer than a day is no input timer.
const int longest_timeout_seconds = 86400;

str user_part(const str& address) { return sip_address(address).uri().get_user(); }

// "name?k=v&k2=v2": the name, and the parameters with their decoded
// values (empty keys skipped, a repeated key keeps its last value).
str split_action(const str& item, std::map<str, str>& params) {
    int q = item.find("?");
    if (q < 0) return item;
    for (const str& pair : split_to_list(item.substr(q + 1), "&")) {
        int eq = pair.find("=");
        str key = eq < 0 ? pair : pair.left(eq);
        if (key.empty()) continue;
        params[key] = eq < 0 ? str() : url_decode_to_lines(pair.substr(eq + 1));
    }
    return item.left(q);
}

str param(const std::map<str, str>& params, const char* key) {
    auto it = params.find(str(key));
    return it == params.end() ? str() : it->second;
}

// The children of an element whose local name is the name (any case).
std::vector<xml_node> children_named(const xml_node& node, const char* name) {
    std::vector<xml_node> out;
    str rest = node.raw_content();
    while (!rest.empty()) {
        xml_node child = xml_node::parse(xml_take_element(rest), false);
        if (!child.name().empty() && strip_name_prefix(child.name()).equals_nocase(name)) out.push_back(child);
    }
    return out;
}

}  // namespace

str ivr_apply_rules(const str& rules, const str& text) {
    for (const str& rule : split_to_list(rules, " ")) {
        str result = regex_replace_simple(text, rule);
        if (!result.empty()) return result;
    }
    return str();
}

str ivrnode::announcement() { return ivrnodes.get(record_, str("wavfile")); }

void ivrnode::on_new_call(const str&) { start(); }

void ivrnode::start() {
    cobj_drop_other_legs(cobj_, leg_);
    srv_clear_dialog_timeout(call_id_);
    cobj_set_state(cobj_, c_idle);
    input_ = str();
    str match_from = ivrnodes.get(record_, str("match_from"));
    if (!match_from.empty() && initial_match(match_from, user_part(cobjs.get(cobj_, str("from"))))) return;
    str match_to = ivrnodes.get(record_, str("match_to"));
    if (!match_to.empty() && initial_match(match_to, user_part(cobjs.get(cobj_, str("to"))))) return;
    cobj_set_segment(cobj_, str("dt"));
    cobj_set_state(cobj_, c_connected);
    ivr_state_ = str(state_announcement);
    files_ = announcement();
    play_next();
    start_timeout();
}

bool ivrnode::initial_match(const str& rules, const str& text) {
    str result = ivr_apply_rules(rules, text);
    if (result.empty()) return false;
    log_app(7, str::format("IVR Node: Go to %s because of initial match", result));
    handle_result(result, false);
    return true;
}

bool ivrnode::play_next() {
    str list = files_.trim(str(" \t\r\n"));
    if (list.empty()) {
        files_ = list;
        return false;
    }
    str first = list.word(0, str(" \t\r\n"));
    files_ = list.rest_from_word(1, str(" \t\r\n")).trim(str(" \t\r\n"));
    srv_set_dialog_state(leg_, call_id_, first, false, true, false, str(), true, 200, c_ok, str(), false);
    return true;
}

void ivrnode::start_timeout() {
    str text = ivrnodes.get(record_, str("timeout")).trim(' ');
    if (text.empty()) return;
    // A value that is no whole number of seconds would arm a timer of 0 ms,
    // which fires at once and cuts the announcement short: arm none.
    int seconds = text.to_int();
    if (!text.is_integer() || seconds <= 0 || seconds > longest_timeout_seconds) {
        log_app(3, str::format("IVR Node: Timeout %s is not a number of seconds", text));
        return;
    }
    srv_set_dialog_timeout(call_id_, str::format("%d", seconds * 1000), str(timer_kind), str("T"));
}

void ivrnode::on_timeout(const str& kind, const str& arg) {
    if (kind == timer_kind) on_dtmf(arg);
}

void ivrnode::on_eof() {
    if (play_next()) return;
    files_ = announcement();
    play_next();
    on_dtmf(str("E"));
}

void ivrnode::on_dtmf(const str& key) {
    if (key.length() != 1) {
        log_app(0, str::format("Received unknown DTMF %s", key));
        return;
    }
    if (input_.empty() && ivrnodes.get(record_, str("mute")) != "false")
        srv_set_dialog_state(leg_, call_id_, str(), false, false, false, str(), true, 200, c_ok, str(), false);
    input_ += key;
    if (input_.length() > ivr_input_limit) input_ = input_.right(ivr_input_limit);
    str result = ivr_apply_rules(ivrnodes.get(record_, str("match")), input_);
    if (!result.empty()) {
        handle_result(result == c_minus ? str() : result, true);
        return;
    }
    if (key != "E" && key != "T") start_timeout();
}

void ivrnode::hangup_busy() {
    if (cobj_) cobj_terminate(cobj_, 486, c_busy);
}

void ivrnode::send_on(const str& destination) {
    if (!cobj_) return;
    int cobj = cobj_;
    // Forgotten before the routing: the next handler owns the row now.
    cobj_ = 0;
    cobj_set_segment(cobj, str());
    cobj_route_to_destination(account_, cobj, build_request_uri(destination, get_user_domain(account_)), str());
}

void ivrnode::handle_result(const str& result, bool with_service) {
    str service = with_service ? ivrnodes.get(record_, str("soap_uri")) : str();
    if (service.empty()) {
        if (result.empty()) hangup_busy();
        else send_on(result);
        return;
    }
    int colon = service.find(":");
    str first_word = colon < 0 ? service : service.left(colon);
    if (first_word.equals_nocase("action")) {
        run_actions(colon < 0 ? str() : service.substr(colon + 1), result);
        return;
    }
    ask_service(service, result);
}

void ivrnode::run_actions(const str& items, const str& result) {
    int domain = get_user_domain(account_);
    int user = find_user(domain, result, false);
    for (const str& item : split_to_list(items, ":")) {
        std::map<str, str> params;
        str name = split_action(item, params);
        if (name == "dialplan" || name == "set" || name == "cmc") {
            if (!user) {
                log_app(3, str::format("IVR Node: User %s not found", result));
                continue;
            }
            if (name == "dialplan") {
                str plan = param(params, "plan");
                int row = dial_plan.find2(str("name"), plan, str("domain"), str::format("%d", domain));
                if (!row) {
                    log_app(3, str::format("IVR Node: Dial plan %s not found", plan));
                    continue;
                }
                users.set(user, str("dial_plan"), str::format("%d", row), true, true);
                log_app(8, str::format("IVR Node: Set dial plan for u %s to %s", get_user_name(user), plan));
            } else if (name == "set") {
                str column = param(params, "name");
                if (column.empty()) {
                    log_app(3, str("IVR Node: Parameter not set"));
                    continue;
                }
                set_extension_setting(user, column, param(params, "value"));
            } else if (cobj_) {
                cobj_set_cmc(cobj_, param(params, "value"));
            }
        } else if (name == "goto") {
            str dest = param(params, "dest");
            if (dest.empty()) log_app(3, str("IVR Node: Destination missing for goto"));
            else send_on(dest);
        } else if (name == "bye") {
            hangup_busy();
            cobj_ = 0;
        } else {
            log_app(3, str::format("IVR Node: Unknown action %s", name));
        }
    }
}

void ivrnode::ask_service(const str& url, const str& result) {
    str scheme, address, path;
    parse_http_url(url, scheme, address, path);
    str body = soap_body_ivr_input(call_id_, result, cobjs.get(cobj_, str("from")), cobjs.get(cobj_, str("to")),
                                   legs.get(leg_, str("source")));
    http_client_request(str::format("%d", cobj_), scheme, address, path, str(c_post), body, str(service_headers),
                        ivrnode_web_callback);
}

str ivr_output_destination(const str& body) {
    xml_node root = xml_node::parse(body, true);
    if (!strip_name_prefix(root.name()).equals_nocase("Envelope")) return str();
    str destination;
    for (const xml_node& b : children_named(root, "Body"))
        for (const xml_node& output : children_named(b, "IVROutput"))
            for (const xml_node& d : children_named(output, "Destination"))
                destination = d.raw_content().length() > destination_limit ? str() : d.value();
    return destination;
}

void ivrnode_web_callback(const str& context, const str&, const str&, int status, const str& body, const str&) {
    int cobj = context.to_int();
    // The call may have ended, or its row been taken by another call that is
    // no IVR call, while the service was thinking.
    if (!context.is_integer() || cobj <= 0 || !cobjs.has_row(cobj) || cobjs.get(cobj, str("type")) != c_type_ivrnode)
        return;
    if (status < 200 || status > 299) {
        ivrnode(cobj, 0).handle_result(str(), false);
        log_app(3, str::format("IVR Node: Received http code %d", status));
        return;
    }
    str destination = ivr_output_destination(body);
    if (log_enabled(LOG_SOAP, 8))
        write_log(LOG_SOAP, 8, str::format("Received response code %d with destination %s", status, destination),
                  str::null);
    ivrnode(cobj, 0).handle_result(destination, false);
}
