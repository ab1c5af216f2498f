// Stand-in for the UpdateCID writer of the server notices until it lands: Old escaped, New the leg number.
#include "link/update_cid_hooks.h"

#include "link/link_dispatch.h"
#include "link/link_frame.h"

void ctrl_update_cid(const str& old_id, int leg) {
    str out("<sns:UpdateCID>");
    add_link_element(out, "Old", old_id);
    out += str::format("<New>%d</New></sns:UpdateCID>", leg);
    send_ctrl_soap(out);
}
