// The CSTA frame and the generic answers (see csta_messages.h).
#include "cti/csta_messages.h"

const char csta_namespace_ed4[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";

static const char answer_declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

str csta_frame_message(const str& invoke_id, const str& xml) {
    str joined = invoke_id + xml;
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

str csta_switching_function_devices_follow_up(const str& follow_up) {
    if (follow_up.empty()) return str();
    return csta_frame_message(str("9999"), follow_up);
}
