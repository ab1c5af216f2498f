#include "link/link_dispatch.h"

#include <string_view>

#include "core/log.h"
#include "core/xml.h"
#include "cti/soap_envelope.h"
#include "link/media_topology_commands.h"
#include "link/dns_link.h"
#include "link/call_setup_events.h"
#include "link/dialog_events.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/notice_handlers.h"
#include "link/register_commands.h"
#include "link/register_events.h"
#include "link/t38_command.h"
#include "link/trunk_control.h"
#include "sipserver/trunk_commands.h"
#include "link/media_commands.h"
#include "link/conference_commands.h"
#include "link/dialog_cid_commands.h"
#include "link/message_commands.h"

namespace {

struct table_entry {
    const char* name;
    link_handler handler;   // null: the message is not served yet and is dropped
};

// The commands in the order the reader compares them. Messages whose
// handlers belong to parts not built yet have no handler.
table_entry srv_table[] = {
    {"SetRegisterPolicy", soap_set_register_policy},
    {"RegisterResponse", soap_register_response},
    {"SetDialogTimeout", soap_set_dialog_timeout},
    {"ClearDialogTimeout", soap_clear_dialog_timeout},
    {"SetDialogPolicy", soap_set_dialog_policy},
    {"SetDialogState", soap_set_dialog_state},
    {"StartDialog", soap_start_dialog},
    {"SetCodecs", soap_set_codecs},
    {"SendRefer", soap_send_refer},
    {"SendReinvite", soap_send_reinvite},
    {"SetDialogCID", soap_set_dialog_cid},
    {"SetListener", soap_set_listener},
    {"SetupTrunk", soap_setup_trunk},
    {"DeleteTrunk", soap_delete_trunk},
    {"ReregisterTrunk", soap_reregister_trunk},
    {"SetDialogCredentials", soap_set_dialog_credentials},
    {"SendNotify", soap_send_notify},
    {"SendNotifyTalk", soap_send_notify_talk},
    {"DeleteFile", soap_delete_file},
    {"FaxDetection", soap_fax_detection},
    {"CallMute", soap_call_mute},
    {"ConfMute", soap_conf_mute},
    {"PlayConferenceAnnoucement", soap_play_conference_annoucement},
    {"StartT38", soap_start_t38},
    {"SetRecording", soap_set_recording},
    {"ChangeRecordFilename", soap_change_record_filename},
    {"SetPlayfile", soap_set_playfile},
    {"SetPlaybackSpeed", soap_set_playback_speed},
    {"SetMohFile", soap_set_moh_file},
    {"ChangeRTPDest", soap_change_rtp_dest},
    {"ConnectCalls", soap_connect_calls},
    {"Reset", soap_reset},
    {"SendMessage", soap_send_message},
    {"DNSRequest", soap_dns_request},
    {"SendPassword", soap_send_password},
    {"SetPassword", soap_set_password},
    {"MoveIVR", soap_move_ivr},
    {"SendAOC", soap_send_aoc},
};
const int start_dialog_index = 6;

table_entry ctrl_table[] = {
    {"RRU", soap_rru},
    {"RegisterRequest", soap_register_request},
    {"GetRegisterPolicy", soap_get_register_policy},
    {"RegisterExpires", soap_register_expires},
    {"BlackListAdr", soap_black_list_adr},
    {"GetDialogPolicy", soap_get_dialog_policy},
    {"GetDialogState", soap_get_dialog_state},
    {"DialogResponse", soap_dialog_response},
    {"DialogHangup", soap_dialog_hangup},
    {"DialogEOF", soap_dialog_eof},
    {"DialogDTMF", soap_dialog_dtmf},
    {"DialogEND", soap_dialog_end},
    {"DialogTimoutReport", soap_dialog_timout_report},
    {"DialogHold", soap_dialog_hold},
    {"DialogRec", soap_dialog_rec},
    {"CMC", soap_cmc},
    {"DialogRefer", soap_dialog_refer},
    {"TrunkStatus", soap_trunk_status},
    {"AdminEmail", soap_admin_email},
    {"UpdateCID", soap_update_cid},
    {"FileWritten", soap_file_written},
    {"TAPI", soap_tapi},
    {"Message", soap_message},
    {"DNSResponse", soap_dns_response},
    {"RequestPassword", soap_request_password},
    {"ReportRejectedCertificate", soap_report_rejected_certificate},
};

template <int N>
int find_entry(table_entry (&table)[N], std::string_view name) {
    for (int i = 0; i < N; i++)
        if (name == table[i].name) return i;
    return -1;
}

template <int N>
bool replace_handler(table_entry (&table)[N], const char* name, link_handler handler, link_handler* old) {
    int i = find_entry(table, std::string_view(name));
    if (i < 0) return false;
    if (old) *old = table[i].handler;
    table[i].handler = handler;
    return true;
}

const std::string_view envelope_name("Envelope");
const std::string_view body_name("Body");

// The readers below walk a link text in place: every envelope carries a
// message or more, each a dozen values, and an xml_node (name, attribute
// list, content) per element would make and drop several str a value.
// The rules are those of xml_take_element, xml_node::parse (one element)
// and strip_xml_prefix; only a handler's content and a value read become
// a str, as slices of the text.

bool is_lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':';
}

// The rule of strip_name_prefix on a view.
std::string_view local_name(std::string_view name) {
    size_t n = name.size(), i = 0;
    while (i < n && name[i] == ':') i++;
    while (i < n && name[i] != ':') i++;
    while (i < n && name[i] == ':') i++;
    size_t start = i;
    while (i < n && name[i] != ':') i++;
    if (i == start) return name;
    return name.substr(start, i - start);
}

// One item of a link text: where it starts in the text, its name (with
// its prefix; empty for text, a declaration or a comment) and its content.
struct link_item {
    size_t at = 0;
    std::string_view name;
    size_t content_at = 0;      // within the text
    size_t content_length = 0;
    std::string_view local() const { return local_name(name); }
    str content_of(const str& text) const {
        return content_length == 0 ? str() : text.substr((int)content_at, (int)content_length);
    }
};

// Reads the item of the text at offset at and moves at past it.
link_item next_link_item(std::string_view text, size_t& at) {
    link_item item;
    item.at = at;
    std::string_view rest = text.substr(at);
    int k = xml_first_item_length(rest);
    size_t length = k < 0 ? rest.size() : (size_t)k;
    at += length;
    size_t b = 0, e = length;
    while (b < e && is_lws(rest[b])) b++;
    while (e > b && is_lws(rest[e - 1])) e--;
    std::string_view v = rest.substr(b, e - b);
    size_t n = v.size(), i = 0;
    if (i >= n || v[i] != '<') return item;
    i++;
    while (i < n && is_lws(v[i])) i++;
    if (i < n && (v[i] == '?' || v[i] == '!')) return item;
    size_t name_start = i;
    while (i < n && is_name_char(v[i])) i++;
    item.name = v.substr(name_start, i - name_start);
    bool quoted = false;
    for (; i < n; i++) {
        char c = v[i];
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == '/' || c == '>')) break;
    }
    if (i >= n) return item;   // unterminated start tag: no content
    size_t content_start = v[i] == '/' ? i + 2 : i + 1;
    size_t last_lt = v.rfind('<');
    if (last_lt != std::string_view::npos && last_lt >= content_start) {
        item.content_at = item.at + b + content_start;
        item.content_length = last_lt - content_start;
    }
    return item;
}

// The root element of an envelope (the first item with a name), as
// xml_node::parse with a document.
link_item root_item(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        link_item item = next_link_item(text, at);
        if (!item.name.empty()) return item;
    }
    return link_item();
}

// Calls visit(message) for every message of every Body of the root's
// content, in document order. Every step takes at least one item off the
// text, so each loop ends.
template <typename F>
void for_each_link_message(std::string_view text, const link_item& root, F visit) {
    size_t at = root.content_at, end = root.content_at + root.content_length;
    std::string_view content = text.substr(0, end);
    while (at < end) {
        link_item child = next_link_item(content, at);
        if (child.local() != body_name) continue;
        size_t m = child.content_at, m_end = child.content_at + child.content_length;
        std::string_view messages = text.substr(0, m_end);
        while (m < m_end) {
            link_item message = next_link_item(messages, m);
            if (message.name.empty()) continue;
            visit(message);
        }
    }
}

template <int N, typename F>
void for_each_message(table_entry (&table)[N], const str& envelope, std::string_view text, const link_item& root,
                      F visit) {
    for_each_link_message(text, root, [&](const link_item& message) {
        int i = find_entry(table, message.local());
        if (i >= 0 && table[i].handler) table[i].handler(message.content_of(envelope));
        visit(i);
    });
}

}  // namespace

namespace {

link_tap ctrl_tap = nullptr;

// The event walk with the tap in front of the table: the same envelope
// rules as for_each_message.
void dispatch_tapped(const str& envelope, std::string_view text, const link_item& root) {
    for_each_link_message(text, root, [&](const link_item& message) {
        std::string_view local = message.local();
        str name = envelope.substr((int)(local.data() - text.data()), (int)local.size());
        str content = message.content_of(envelope);
        if (ctrl_tap(name, content)) return;
        int i = find_entry(ctrl_table, local);
        if (i >= 0 && ctrl_table[i].handler) ctrl_table[i].handler(content);
    });
}

}  // namespace

void set_ctrl_soap_tap(link_tap tap) { ctrl_tap = tap; }

str strip_xml_prefix(const str& name) { return strip_name_prefix(name); }

void add_link_element(str& out, const char* name, const str& value) { append_xml_element(out, name, value); }

void add_link_element_if_set(str& out, const char* name, const str& value) {
    if (!value.empty()) add_link_element(out, name, value);
}

void read_link_values(const str& content, std::initializer_list<link_value> values) {
    std::string_view text = content.view();
    size_t at = 0;
    while (at < text.size()) {
        link_item element = next_link_item(text, at);
        if (element.name.empty()) continue;
        std::string_view name = element.local();
        for (const link_value& v : values) {
            if (name == v.name) {
                *v.value = xml_unescape(element.content_of(content));
                break;
            }
        }
    }
}

str mask_link_secrets(const str& text) {
    static const char mask[] = "****";
    int n = text.length();
    str out;
    int copied = 0;   // bytes of text already in out
    int i = 0;
    while (i < n) {
        if (text.at(i) != '<') {
            i++;
            continue;
        }
        int name_start = i + 1;
        int j = name_start;
        while (j < n) {
            unsigned c = text.at(j);
            bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == ':' || c == '-' || c == '_' || c == '.';
            if (!name_char) break;
            j++;
        }
        str local = strip_xml_prefix(text.substr(name_start, j - name_start));
        // The start tag's end; an end tag, an empty element or a tag that
        // never ends has no content to hide.
        int close = j;
        while (close < n && text.at(close) != '>') close++;
        if (j == name_start || close >= n || !local.equals_nocase("Password") || text.at(close - 1) == '/') {
            i = close < n ? close + 1 : n;
            continue;
        }
        int content_end = close + 1;
        while (content_end < n && text.at(content_end) != '<') content_end++;
        out += text.substr(copied, close + 1 - copied);
        if (content_end > close + 1) out += mask;
        copied = content_end;
        i = content_end;
    }
    if (copied == 0) return text;
    out += text.substr(copied);
    return out;
}

bool set_srv_soap_handler(const char* name, link_handler handler, link_handler* old) {
    return replace_handler(srv_table, name, handler, old);
}

bool set_ctrl_soap_handler(const char* name, link_handler handler, link_handler* old) {
    return replace_handler(ctrl_table, name, handler, old);
}

bool dispatch_srv_soap(const str& envelope) {
    if (envelope.empty()) return false;
    if (log_enabled(LOG_SOAP, 9)) write_log(LOG_SOAP, 9, str("SOAP: Command"), mask_link_secrets(envelope));
    std::string_view text = envelope.view();
    link_item root = root_item(text);
    if (root.local() != envelope_name) {
        if (log_enabled(LOG_SOAP, 5))
            write_log(LOG_SOAP, 5, str("SOAP: Unrecognized type, expect envelope"), mask_link_secrets(envelope));
        return false;
    }
    bool started_dialog = false;
    for_each_message(srv_table, envelope, text, root, [&](int i) {
        if (i == start_dialog_index) started_dialog = true;
    });
    return started_dialog;
}

void dispatch_ctrl_soap(const str& envelope) {
    if (log_enabled(LOG_SOAP, 9)) write_log(LOG_SOAP, 9, str("SOAP: Event"), mask_link_secrets(envelope));
    std::string_view text = envelope.view();
    link_item root = root_item(text);
    if (root.local() != envelope_name) {
        if (log_enabled(LOG_SOAP, 5))
            write_log(LOG_SOAP, 5,
                      str::format("SOAP: Unrecognized type %s, expect envelope", str::from(root.name)), str::null);
        return;
    }
    if (ctrl_tap) {
        dispatch_tapped(envelope, text, root);
        return;
    }
    for_each_message(ctrl_table, envelope, text, root, [](int) {});
}
