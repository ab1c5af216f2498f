#include "link/link_dispatch.h"

#include "core/log.h"
#include "core/xml.h"
#include "core/soap_envelope.h"
#include "link/dns_link.h"
#include "link/call_setup_events.h"
#include "link/dialog_events.h"
#include "link/notice_handlers.h"
#include "link/register_events.h"
#include "link/trunk_control.h"

namespace {

struct table_entry {
    const char* name;
    link_handler handler;   // null: the message is dropped
};

// The commands in the order the reader compares them. Their handlers belong
// to the SIP server and media above the link, which install them at start-up
// (frame/wiring.cpp, set_srv_soap_handler); until then, and for a message
// not listed here (FailoverRequest, FailoverResponse), the message is
// dropped.
table_entry srv_table[] = {
    {"SetRegisterPolicy", nullptr},
    {"RegisterResponse", nullptr},
    {"SetDialogTimeout", nullptr},
    {"ClearDialogTimeout", nullptr},
    {"SetDialogPolicy", nullptr},
    {"SetDialogState", nullptr},
    {"StartDialog", nullptr},
    {"SetCodecs", nullptr},
    {"SendRefer", nullptr},
    {"SendReinvite", nullptr},
    {"SetDialogCID", nullptr},
    {"SetListener", nullptr},
    {"SetupTrunk", nullptr},
    {"DeleteTrunk", nullptr},
    {"ReregisterTrunk", nullptr},
    {"SetDialogCredentials", nullptr},
    {"SendNotify", nullptr},
    {"SendNotifyTalk", nullptr},
    {"DeleteFile", nullptr},
    {"FaxDetection", nullptr},
    {"CallMute", nullptr},
    {"ConfMute", nullptr},
    {"PlayConferenceAnnoucement", nullptr},
    {"StartT38", nullptr},
    {"SetRecording", nullptr},
    {"ChangeRecordFilename", nullptr},
    {"SetPlayfile", nullptr},
    {"SetPlaybackSpeed", nullptr},
    {"SetMohFile", nullptr},
    {"ChangeRTPDest", nullptr},
    {"ConnectCalls", nullptr},
    {"Reset", nullptr},
    {"SendMessage", nullptr},
    {"DNSRequest", nullptr},
    {"SendPassword", nullptr},
    {"SetPassword", nullptr},
    {"MoveIVR", nullptr},
    {"SendAOC", nullptr},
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
bool replace_handler(table_entry (&table)[N], const char* name, link_handler handler, link_handler* old) {
    int i = find_entry(table, std::string_view(name));
    if (i < 0) return false;
    if (old) *old = table[i].handler;
    table[i].handler = handler;
    return true;
}

// The local part of an element name by strip_name_prefix's rule, read on
// the text itself.
std::string_view local_name(std::string_view name) {
    size_t n = name.size(), i = 0;
    while (i < n && name[i] == ':') i++;
    while (i < n && name[i] != ':') i++;   // first word
    while (i < n && name[i] == ':') i++;
    size_t start = i;
    while (i < n && name[i] != ':') i++;   // second word
    if (i == start) return name;
    return name.substr(start, i - start);
}

std::string_view span_name(std::string_view text, const xml_span& s) { return text.substr(s.name_start, s.name_length); }

// Every link message passes here and every handler reads its values here:
// the envelope is cut as offsets into its text (xml_next_span), and only
// the pieces handed on are made.
//
// The root element of the envelope text (the first item with a name); its
// name is empty when there is none.
xml_span envelope_root(std::string_view text) {
    xml_span root;
    int pos = 0, n = (int)text.size();
    while (pos < n) {
        pos = xml_next_span(text, pos, root);
        if (root.name_length > 0) break;
    }
    return root;
}

// Calls visit(name, content) for every message of every Body of the root's
// content, in document order. Every loop takes at least one item off its
// text, so each one ends.
template <typename F>
void for_each_message(const str& envelope, std::string_view text, const xml_span& root, F visit) {
    int end = root.content_start + root.content_length;
    std::string_view content = text.substr(0, end);
    for (int pos = root.content_start; pos < end;) {
        xml_span child;
        pos = xml_next_span(content, pos, child);
        if (local_name(span_name(text, child)) != "Body") continue;
        int body_end = child.content_start + child.content_length;
        std::string_view body = text.substr(0, body_end);
        for (int p = child.content_start; p < body_end;) {
            xml_span message;
            p = xml_next_span(body, p, message);
            if (message.name_length == 0) continue;
            visit(local_name(span_name(text, message)), envelope.substr(message.content_start, message.content_length));
        }
    }
}

template <int N>
int find_entry(table_entry (&table)[N], std::string_view name) {
    for (int i = 0; i < N; i++)
        if (name == table[i].name) return i;
    return -1;
}

}  // namespace

namespace {

link_tap ctrl_tap = nullptr;

// The event walk with the tap in front of the table: the same envelope
// rules as for_each_message.
void dispatch_tapped(const str& envelope, std::string_view text, const xml_span& root) {
    for_each_message(envelope, text, root, [](std::string_view name, const str& content) {
        if (ctrl_tap(str::from(name), content)) return;
        int i = find_entry(ctrl_table, name);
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
    int n = (int)text.size();
    for (int pos = 0; pos < n;) {
        xml_span element;
        pos = xml_next_span(text, pos, element);
        if (element.name_length == 0) continue;
        std::string_view name = local_name(span_name(text, element));
        for (const link_value& v : values) {
            // The first byte rules out most names before their length is
            // counted: a handler names up to a dozen values.
            if (name[0] == v.name[0] && name == v.name) {
                *v.value = xml_unescape(content.substr(element.content_start, element.content_length));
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
    xml_span root = envelope_root(text);
    if (local_name(span_name(text, root)) != "Envelope") {
        if (log_enabled(LOG_SOAP, 5))
            write_log(LOG_SOAP, 5, str("SOAP: Unrecognized type, expect envelope"), mask_link_secrets(envelope));
        return false;
    }
    bool started_dialog = false;
    for_each_message(envelope, text, root, [&](std::string_view name, const str& content) {
        int i = find_entry(srv_table, name);
        if (i >= 0 && srv_table[i].handler) srv_table[i].handler(content);
        if (i == start_dialog_index) started_dialog = true;
    });
    return started_dialog;
}

void dispatch_ctrl_soap(const str& envelope) {
    if (log_enabled(LOG_SOAP, 9)) write_log(LOG_SOAP, 9, str("SOAP: Event"), mask_link_secrets(envelope));
    std::string_view text = envelope.view();
    xml_span root = envelope_root(text);
    if (local_name(span_name(text, root)) != "Envelope") {
        if (log_enabled(LOG_SOAP, 5))
            write_log(LOG_SOAP, 5,
                      str::format("SOAP: Unrecognized type %s, expect envelope",
                                  envelope.substr(root.name_start, root.name_length)),
                      str::null);
        return;
    }
    if (ctrl_tap) {
        dispatch_tapped(envelope, text, root);
        return;
    }
    for_each_message(envelope, text, root, [](std::string_view name, const str& content) {
        int i = find_entry(ctrl_table, name);
        if (i >= 0 && ctrl_table[i].handler) ctrl_table[i].handler(content);
    });
}
