#include "link/dialog_setup_commands.h"

#include <utility>
#include <vector>

#include "config/settings.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/random.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/server_notices.h"
#include "sip/constants.h"
#include "sip/packet.h"

namespace {

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

void add_flag(str& out, const char* name, bool flag) {
    out += str::format("<%s>%s</%s>", name, flag_text(flag), name);
}

}  // namespace

void srv_start_dialog(const start_dialog_values& v) {
    str out("<sns:StartDialog>");
    add_link_element(out, "CallID", v.call_id);
    add_link_element(out, "AlertInfo", v.alert_info);
    add_link_element(out, "URI", v.uri);
    add_link_element(out, "From", v.from);
    add_link_element(out, "To", v.to);
    add_link_element_if_set(out, "Identity", v.identity);
    if (v.clip) add_flag(out, "CLIP", true);
    add_link_element_if_set(out, "PrivacyStyle", v.privacy_style);
    add_link_element(out, "OutboundProxy", v.outbound_proxy);
    add_link_element_if_set(out, "Trunk", v.trunk);
    add_link_element_if_set(out, "Registration", v.registration);
    add_link_element_if_set(out, "OtherSide", v.other_side);
    if (v.secure) add_flag(out, "Secure", true);
    add_link_element_if_set(out, "Username", v.username);
    add_link_element_if_set(out, "Password", v.password);
    add_link_element_if_set(out, "Diversion", v.diversion);
    add_link_element_if_set(out, "Picture", v.picture);
    if (v.accept_redirect) add_flag(out, "AcceptRedirect", true);
    add_flag(out, "AnalyseDTMF", v.analyse_dtmf);
    add_link_element_if_set(out, "Codec", v.codec);
    add_flag(out, "CodecLock", v.codec_lock);
    out += "</sns:StartDialog>";
    send_srv_soap(out);
}

void srv_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codec) {
    str out("<sns:StartDialog>");
    add_link_element(out, "CallID", call_id);
    add_link_element(out, "MediaDestination", media_destination);
    add_link_element(out, "To", to);
    add_link_element_if_set(out, "Codec", codec);
    out += "</sns:StartDialog>";
    send_srv_soap(out);
}

void srv_set_dialog_policy(bool found, bool trunk, const str& call_id, const str& trusted, const str& realm,
                           const str& username, const str& password, const str& challenge_refresh) {
    str out("<sns:SetDialogPolicy>");
    add_link_element(out, "CallID", call_id);
    add_flag(out, "Found", found);
    if (found) {
        add_link_element(out, "Trusted", trusted);
        add_link_element(out, "Realm", realm);
        add_link_element(out, "Username", username);
        add_link_element(out, "Password", password);
        add_link_element(out, "ChallengeRefresh", challenge_refresh);
        add_flag(out, "Trunk", trunk);
    }
    out += "</sns:SetDialogPolicy>";
    send_srv_soap(out);
}

void srv_set_dialog_credentials(const str& call_id, const str& username, const str& password) {
    str out("<sns:SetDialogCredentials>");
    add_link_element(out, "CallID", call_id);
    add_link_element(out, "Username", username);
    add_link_element(out, "Password", password);
    out += "</sns:SetDialogCredentials>";
    send_srv_soap(out);
}

void srv_set_codecs(const str& call_id, const str& codec, bool codec_lock) {
    str out("<sns:SetCodecs>");
    add_link_element(out, "CallID", call_id);
    add_link_element_if_set(out, "Codec", codec);
    add_flag(out, "CodecLock", codec_lock);
    out += "</sns:SetCodecs>";
    send_srv_soap(out);
}
