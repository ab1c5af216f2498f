#include "link/conference_commands.h"

#include "codecs/wav_format.h"
#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_commands.h"

namespace {

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

}  // namespace

void srv_call_mute(const str& leg, bool mute) {
    send_srv_soap(str::format("<sns:CallMute><CallID>%s</CallID><Mute>%s</Mute></sns:CallMute>", xml_escape(leg),
                              flag_text(mute)));
}

void srv_conf_mute(const str& conference, bool mute) {
    send_srv_soap(str::format("<sns:ConfMute><Conference>%s</Conference><Mute>%s</Mute></sns:ConfMute>",
                              xml_escape(conference), flag_text(mute)));
}

void srv_play_conference_annoucement(const str& leg, const str& conference, const str& files) {
    str out("<sns:PlayConferenceAnnoucement>");
    add_link_element(out, "Conference", conference);
    add_link_element(out, "Name", expand_audio_file_list(leg, files));
    out += "</sns:PlayConferenceAnnoucement>";
    send_srv_soap(out);
}

void srv_fax_detection(const str& leg, bool on) {
    str out("<sns:FaxDetection>");
    add_link_element(out, "CallID", leg);
    out += str::format("<Fax>%s</Fax>", flag_text(on));
    out += "</sns:FaxDetection>";
    send_srv_soap(out);
}

void srv_move_ivr(const str& from, const str& to) {
    str out("<sns:MoveIVR>");
    add_link_element(out, "From", from);
    add_link_element(out, "To", to);
    out += "</sns:MoveIVR>";
    send_srv_soap(out);
}
