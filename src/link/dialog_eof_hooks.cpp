// Stand-in until the dialog events are built: DialogEOF is written with the leg number and the escaped play list.
#include "link/dialog_eof_hooks.h"

#include "core/xml.h"
#include "link/link_frame.h"

void ctrl_dialog_eof(int leg, const str& file) {
    str body = str::format("<sns:DialogEOF><Call-ID>%d</Call-ID><File>", leg);
    body += xml_escape(file);
    body += "</File></sns:DialogEOF>";
    send_ctrl_soap(body);
}
