// The CSTA frame and the generic answers (see csta_messages.h).
#include "cti/csta_messages.h"

#include "core/log.h"
#include "core/xml.h"
#include "core/soap_envelope.h"

// Builds outgoing CSTA frames and takes request content apart. A handler reads its arguments with
// csta_children, makes an XML text, and passes it with the invoke id from the request header to
// csta_frame_message, which adds the length. The functions keep no state between calls.
const char csta_namespace_ed4[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
const char csta_namespace_session[] = "http://www.ecma-international.org/standards/ecma-354/appl_session";
const char csta_namespace_xsi[] = "http://www.w3.org/2001/XMLSchema-instance";
const char csta_answer_declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char csta_event_declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

static const char* const answer_declaration = csta_answer_declaration;

// Assumes an invoke id of four characters and does not check it. The length counts the four bytes
// before the id as well: id plus 296 bytes of XML is 300 in all, 0x012c, sent as bytes 1 and 0x2c.
// The longest id and XML together are 65531 bytes.
str csta_frame_message(const str& invoke_id, const str& xml) {
    str joined = invoke_id + xml;
    // A longer frame would go out with a wrapped length and desynchronise
    // the client's reader for the rest of the connection.
    if (joined.length() + 4 > csta_max_frame) {
        write_log(LOG_APP, 4, str::format("CSTA: message of %d bytes too long for a frame, not sent", joined.length() + 4),
                  str::null);
        return str();
    }
    unsigned length = (unsigned)(joined.length() + 4) & 0xffff;
    str frame((byte)0, (byte)0, (byte)(length >> 8), (byte)(length & 0xff));
    frame += joined;
    return frame;
}

str csta_invoke_id(const str& header) { return header.substr(4, 4); }

str csta_positive_response(const str& element) {
    return str::format("%s<%s xmlns=\"%s\"/>", answer_declaration, element, csta_namespace_ed4);
}

str csta_error_response(const str& value) {
    return str::format("%s<CSTAErrorCode xmlns=\"%s\"><operation>%s</operation></CSTAErrorCode>", answer_declaration,
                       csta_namespace_ed4, value);
}

void csta_unsupported_request(const str& header, const str&, int& status, str& reason, str& answer) {
    static const str not_supported("serviceNotSupported");
    status = 500;
    reason = not_supported;
    answer = csta_frame_message(csta_invoke_id(header), csta_error_response(not_supported));
}

void csta_directed_pickup_call(const str& header, const str& content, int& status, str& reason, str& answer) {
    csta_unsupported_request(header, content, status, reason, answer);
}

str csta_switching_function_devices_follow_up(const str& follow_up) { return follow_up; }

std::vector<csta_child> csta_children(const str& content) {
    std::vector<csta_child> out;
    str rest = content;
    // Ends only because xml_take_complete_element shortens rest; nothing else here does. Skipped
    // items do not count towards the 256.
    while (!rest.empty() && out.size() < 256) {
        str item = xml_take_complete_element(rest);
        if (item.empty()) break;
        int lt = item.find("<");
        if (lt < 0 || lt + 1 >= item.length()) continue;
        unsigned c = item.at(lt + 1);
        // Processing instructions, comments and stray closing tags are no children.
        if (c == '?' || c == '!' || c == '/') continue;
        xml_node node = xml_node::parse(item, false);
        if (node.name().empty()) continue;
        // The raw content lets a caller descend a level by calling csta_children on it, as
        // csta_monitor_start does.
        out.push_back({strip_name_prefix(node.name()), node.value(), node.raw_content()});
    }
    return out;
}
