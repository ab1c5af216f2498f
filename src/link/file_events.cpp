#include "link/file_events.h"

#include "core/xml.h"
#include "link/link_frame.h"

void ctrl_file_written(const str& name) {
    str body("<sns:FileWritten><File>");
    body += xml_escape(name);
    body += "</File></sns:FileWritten>";
    send_ctrl_soap(body);
}
