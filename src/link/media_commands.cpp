// Stand-in for the music-on-hold writer until the media commands are built: queues SetMohFile with the source as given.
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_commands.h"

void srv_set_moh_file(const str& leg, const str& source, int target, int step) {
    str m("<sns:SetMohFile>");
    add_link_element(m, "CallID", leg);
    add_link_element(m, "MOHFile", source);
    add_link_element(m, "MOHDestination", str::format("%d", target));
    add_link_element(m, "MOHDelta", str::format("%d", step));
    m += "</sns:SetMohFile>";
    send_srv_soap(m);
}
