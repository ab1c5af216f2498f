// Stand-in until the dialog progress events are written in one place: DialogDTMF is posted as it will be.
#include "core/xml.h"
#include "link/dialog_dtmf_hooks.h"
#include "link/link_frame.h"

void ctrl_dialog_dtmf(int leg, const str& digit) {
    send_ctrl_soap(str::format("<sns:DialogDTMF><Call-ID>%d</Call-ID><DTMF>%s</DTMF></sns:DialogDTMF>", leg,
                               xml_escape(digit)));
}
