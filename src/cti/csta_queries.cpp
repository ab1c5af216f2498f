// CSTA device and switching-function queries (see csta_queries.h).
#include "cti/csta_queries.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/pattern.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/random.h"
#include "core/xml.h"
#include "cti/csta_messages.h"

namespace {

// Answers the CSTA queries about the switch and its devices. Capabilities, features and snapshots
// are fixed texts put into a frame. The device query answers with a random cross-reference id and
// leaves a follow-up, built from the extensions of the session's domain and carrying the same id.
// Logical device information is put together from an account's registrations, after a check that
// the account belongs to the session's domain. Handlers leave status and reason at their presets
// unless they fail.
const char lower_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Inserted as it stands between the tags of the response, so it must remain well-formed and
// already escaped; the same goes for the two texts below.
const char caps_content[] =
    "<switchingSubDomainName>VuzEduzad</switchingSubDomainName><manufacturerName>Quorlan</manufacturerName>"
    "<profiles><basicTelephonyProfile>true</basicTelephonyProfile></profiles><deviceIDFormat/><swDomainFeatures/>"
    "<swAppearanceAddressability/><swAppearanceTypes/><ignoreUnsupportedParameters>ignoreParameters"
    "</ignoreUnsupportedParameters><connectionView>fixed</connectionView><maxLengthParameters>"
    "<accountInfo>128</accountInfo><authCode>128</authCode><agentID>128</agentID><agentPassword>128</agentPassword>"
    "<callIDInConnectionID>128</callIDInConnectionID><correlatorData>128</correlatorData>"
    "<privateData>128</privateData><deviceIdentifiers>128</deviceIdentifiers><userData>128</userData>"
    "<buttonLabel>128</buttonLabel><lampLabel>128</lampLabel><charactersToSend>128</charactersToSend>"
    "</maxLengthParameters>";

// Two sibling elements, supportedServices and supportedEvents, without a common parent: the
// response element itself encloses them.
const char features_content[] =
    "<supportedServices><capExchangeServList><getSwitchingFunctionCaps/><getSwitchingFunctionDevices/>"
    "</capExchangeServList><systemStatServList><requestSystemStatus/><systemStatus/></systemStatServList>"
    "<monitoringServList><monitorStart/><monitorStop/></monitoringServList><snapshotServList><snapshotDevice/>"
    "</snapshotServList><callControlServList><answerCall/><clearConnection/><deflectCall/><holdCall/><makeCall/>"
    "<retrieveCall/><singleStepTransfer/></callControlServList></supportedServices><supportedEvents>"
    "<callControlEvtsList><connectionCleared/><delivered/><diverted/><established/><failed/><held/><netwReached/>"
    "<retrieved/><serviceInitiated/><transferred/></callControlEvtsList></supportedEvents>";

// Three siblings that csta_logical_device_information_text places between hasPhysicalElement and
// otherPhysicalDeviceList.
const char logical_lists[] =
    "<logDevServList><callControlServList><acceptCall /><alternateCall /><answerCall /><callBack />"
    "<clearConnection /><consultationCall /><holdCall /><makeCall /><reconnectCall /><retrieveCall />"
    "</callControlServList><callAssociatedServList></callAssociatedServList><logicalServList><getDoNotDisturb />"
    "<getForwarding /><setDoNotDisturb /><setForwarding /></logicalServList></logDevServList><logDevEvtsList>"
    "<callControlEvtsList><connectionCleared /><delivered /><established /><held /><offered /><originated />"
    "<serviceInitiated /></callControlEvtsList><callAssociatedEvtsList></callAssociatedEvtsList><logicalEvtsList>"
    "<doNotDisturb /><forwarding /></logicalEvtsList></logDevEvtsList><deviceMaintEvtsList><backInService />"
    "<outOfService /></deviceMaintEvtsList>";

}  // namespace

void csta_get_switching_function_caps(const str& header, const str&, int&, str&, str& answer) {
    answer = csta_frame_message(csta_invoke_id(header),
                                str::format("%s<GetSwitchingFunctionCapsResponse xmlns=\"%s\">%s"
                                            "</GetSwitchingFunctionCapsResponse>",
                                            csta_answer_declaration, csta_namespace_ed4, caps_content));
}

// Unlike the capabilities answer, this one uses the application-session namespace as its default
// and also declares the xsi prefix.
void csta_get_csta_features(const str& header, const str&, int&, str&, str& answer) {
    answer = csta_frame_message(csta_invoke_id(header),
                                str::format("%s<GetCSTAFeaturesResponse xmlns=\"%s\" xmlns:xsi=\"%s\">%s"
                                            "</GetCSTAFeaturesResponse>",
                                            csta_answer_declaration, csta_namespace_session, csta_namespace_xsi,
                                            features_content));
}

void csta_snapshot_device(const str& header, const str&, int&, str&, str& answer) {
    answer = csta_frame_message(csta_invoke_id(header),
                                str::format("%s<SnapshotDeviceResponse xmlns=\"%s\"><crossRefIDorSnapshotData>"
                                            "<snapshotData /></crossRefIDorSnapshotData></SnapshotDeviceResponse>",
                                            lower_declaration, csta_namespace_ed4));
}

void csta_get_switching_function_devices(const str& header, const str&, int&, str&, str& answer, str& follow_up,
                                         int session_domain) {
    // The client matches the later device list to this answer by the id, so both must carry the
    // same one. The answer repeats the request's invoke id, while the follow-up frames go out
    // under "9999".
    str id = random_string(20);
    answer = csta_frame_message(csta_invoke_id(header),
                                str::format("%s<GetSwitchingFunctionDevicesResponse xmlns=\"%s\"><serviceCrossRefID>"
                                            "%s</serviceCrossRefID></GetSwitchingFunctionDevicesResponse>",
                                            lower_declaration, csta_namespace_ed4, id));
    follow_up = csta_switching_function_devices_message(id, session_domain);
}

// Adds to out without clearing it. The map sorts the extensions by name and keeps one entry per
// name, the last account found replacing earlier ones. Domain 0 adds nothing.
void collect_domain_extensions(int domain, std::map<str, int>& out) {
    if (domain == 0) return;
    for (int account : users.select(str("domain"), str::format("%d", domain), 2147483647, 0, false)) {
        if (users.get(account, str("type")) != "extensions") continue;
        str name = get_user_name(account);
        if (match_number_pattern(name, str("*"))) out[name] = account;
    }
}

str csta_switching_function_devices_message(const str& id, int domain) {
    std::map<str, int> extensions;
    collect_domain_extensions(domain, extensions);
    // Escaped once here because it is repeated in the id of each device.
    str domain_name = xml_escape(get_domain_name(domain));
    str start = str::format("%s<SwitchingFunctionDevices xmlns=\"%s\"><serviceCrossRefID>%s</serviceCrossRefID>",
                        csta_answer_declaration, csta_namespace_ed4, id);
    // Every segment is a complete XML document in a frame of its own, opening with the same
    // cross-reference id; only lastSegment and the devices differ.
    auto segment = [&](const str& devices, bool last) {
        return csta_frame_message(str("9999"), start +
                                                   str::format("<lastSegment>%s</lastSegment><deviceList>",
                                                               last ? "true" : "false") +
                                                   devices + str("</deviceList></SwitchingFunctionDevices>"));
    };
    // A list longer than one frame goes out in segments, each within the
    // 16-bit frame length.
    const int overhead = 8 + start.length() + 64;
    // out may hold several frames one after the other, each with its own header, while devices
    // gathers the entries of the segment still open.
    str out, devices;
    for (const auto& e : extensions) {
        str device = str::format("<device><deviceID>%s@%s</deviceID></device>", xml_escape(e.first), domain_name);
        // The test for empty devices keeps the first entry from closing a segment with nothing in
        // it. The device that triggers the split is not lost: it opens the next segment.
        if (!devices.empty() && overhead + devices.length() + device.length() > csta_max_frame) {
            out += segment(devices, false);
            devices = str();
        }
        devices += device;
    }
    // Sent even when no device was found, as an empty deviceList, because lastSegment true is what
    // tells the client that the list is complete. With two segments the first says false and the
    // second true.
    out += segment(devices, true);
    return out;
}

// Compares only the first four characters, so whatever follows them in the user agent does not
// matter. One matching registration is enough.
bool has_vendor_user_agent(const std::vector<int>& rows) {
    for (int r : rows)
        if (registrations.get(r, str("user_agent")).left(4) == "Vako") return true;
    return false;
}

// Gives one deviceID per registration row, in the order of rows. Rows without an instance all
// yield the bare address, so the same text can appear more than once.
str csta_physical_device_list(const std::vector<int>& rows, int account) {
    str address = xml_escape(get_user_address(account));
    str out;
    for (int r : rows) {
        str instance = registrations.get(r, str("instance"));
        if (instance.empty()) {
            out += str::format("<deviceID>%s</deviceID>", address);
        } else {
            // "<urn:uuid:" and ">" around the bare UUID of an RFC 5626
            // instance; shorter texts give an empty value.
            str bare = instance.length() > 11 ? instance.substr(10, instance.length() - 11) : str();
            // With a 36-character UUID the instance is 10 + 36 + 1 = 47 long, and substr(10, 36)
            // cuts out just the UUID. At 11 or fewer characters nothing would remain between the
            // wrappers, so the value after "instance=" is empty.
            out += str::format("<deviceID>%s;instance=%s</deviceID>", address, xml_escape(bare));
        }
    }
    return out;
}

// Returns the bare XML text, which the caller still has to frame. The rows are fetched once, so
// that hasPhysicalElement, the device list and appearanceAddressable all describe the same set of
// registrations. Without registrations the first and last say false and the list is empty.
str csta_logical_device_information_text(int account) {
    std::vector<int> rows = get_user_registrations(account, str());
    bool any = !rows.empty();
    return str::format("%s<GetLogicalDeviceInformationResponse xmlns=\"%s\">  <deviceCategory>station</deviceCategory>"
                       "<hasPhysicalElement>%s</hasPhysicalElement>%s<otherPhysicalDeviceList>%s"
                       "</otherPhysicalDeviceList><appearanceAddressable>%s</appearanceAddressable>"
                       "<appearanceType>selectedStandard</appearanceType></GetLogicalDeviceInformationResponse>",
                       lower_declaration, csta_namespace_ed4, any ? "true" : "false", logical_lists,
                       any ? csta_physical_device_list(rows, account) : str(),
                       any && has_vendor_user_agent(rows) ? "true" : "false");
}

// Reads only the device element, the last one if it is repeated.
void csta_get_logical_device_information(const str& header, const str& content, int& status, str& reason,
                                         str& answer, int session_domain) {
    str device;
    for (const csta_child& c : csta_children(content))
        if (c.name.equals_nocase("device")) device = c.value;
    int account = find_user_at_domain(device, false);
    // A session learns only about the devices of its own domain.
    if (!account || get_user_domain(account) != session_domain) {
        // An unknown device and one of another domain get the same answer, so the client cannot
        // tell the two cases apart.
        status = 500;
        reason = str("invalidDeviceID");
        answer = csta_frame_message(csta_invoke_id(header), csta_error_response(reason));
        return;
    }
    // A text too long for one frame is not split here: csta_frame_message then returns an empty
    // answer.
    answer = csta_frame_message(csta_invoke_id(header), csta_logical_device_information_text(account));
}
