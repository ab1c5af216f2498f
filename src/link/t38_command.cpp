#include "link/t38_command.h"

#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

void srv_start_t38(const str& call_id) {
    send_srv_soap(str::format("<sns:StartT38><CallID>%s</CallID></sns:StartT38>", xml_escape(call_id)));
}
