// Paging groups: the live page, unicast and multicast, and record mode (see
// hoot.h). The delivery of stored pages is in page_messages.cpp.
#include "groups/hoot.h"

#include <set>

#include "calls/call_events.h"
#include "config/call_ids.h"
#include "calls/call_objects.h"
#include "calls/extension_capacity.h"
#include "calls/incoming_calls.h"
#include "calls/leg_termination.h"
#include "calls/registration_ringing.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/pattern.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "groups/column_writer.h"
#include "groups/page_messages.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "link/media_topology_commands.h"
#include "messaging/voice_messages.h"
#include "config/ringtone_entries.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "sip/uri.h"

namespace {

void log_paging(const str& line) {
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, line, str::null);
}

// The leg of this call object that carries the dialog id; 0 when none.
int leg_of_dialog(int cobj, const str& call_id) {
    // The search by id covers the legs of other call objects too, so a hit counts only when its
    // ref is this call object.
    if (call_id.empty()) return 0;
    int l = legs.find(str("id"), call_id);
    return l && legs.get(l, str("ref")).to_int() == cobj ? l : 0;
}

}  // namespace

// Loads the row's columns twice: into the working fields that the operations change, and into the
// loaded_ copies that the destructor compares them with. A new persistent field needs both, plus a
// line in the destructor.
hoot::hoot(int c, int l) : cobj(c), leg(l) {
    if (leg == 0) leg = cobjs.get(cobj, str("leg")).to_int();
    dialog_id = leg ? legs.get(leg, str("id")) : str();
    group = cobjs.get(cobj, str("iu")).to_int();
    is = loaded_is = cobjs.get(cobj, str("is"));
    if_ = loaded_if = cobjs.get(cobj, str("if"));
    i1 = loaded_i1 = cobjs.get(cobj, str("i1"));
    loaded_i2 = cobjs.get(cobj, str("i2"));
    i2 = loaded_i2.to_int();
    i3 = loaded_i3 = cobjs.get(cobj, str("i3"));
}

// The row is checked first because the operation just run may have ended the call and removed it.
hoot::~hoot() {
    if (!cobj || !cobjs.has_row(cobj)) return;
    cobj_column_writer w(cobj, false);
    w.put("is", is, loaded_is);
    w.put("if", if_, loaded_if);
    w.put("i1", i1, loaded_i1);
    // Compared as a number, so an empty column with a count still at 0 is left alone, while an
    // empty column and a count of 3 writes "3".
    if (i2 != loaded_i2.to_int() || (loaded_i2.empty() && i2 != 0)) w.put("i2", decimal(i2), loaded_i2);
    w.put("i3", i3, loaded_i3);
}

bool page_permitted(const str& permission, int caller_account) {
    if (permission == "*") return true;
    if (caller_account == 0) return false;
    str name = get_user_name(caller_account);
    for (const str& word : split_to_list(permission, " "))
        if (match_number_pattern(name, word)) return true;
    return false;
}

// i1 holds Call-IDs joined by tabs, so "a\tb" gives two entries. For a multicast page it holds the
// stream's single Call-ID, which lets the tone code treat both kinds of page alike.
std::vector<str> hoot::answered_ids() const {
    std::vector<str> ids;
    for (const str& id : split_to_list(i1, '\t'))
        if (!id.empty()) ids.push_back(id);
    return ids;
}

void hoot::play(const str& file) {
    srv_set_dialog_state(leg, dialog_id, file, true, false, false, str(), true, 200, c_ok, str(), false);
}

namespace {

// The group as the caller of its pages: its display name and SIP address.
str group_address(int group, const str& display) {
    sip_address a{sip_uri(get_user_uri(group, 0))};
    if (!display.empty()) a.set_display_name(display);
    return a.print_name_addr();
}

}  // namespace

// i1 must be set first: the media dialog and the new leg are both created under that Call-ID, and
// on_new_call then points the caller's audio at it.
void hoot::open_stream(int settings) {
    i1 = make_call_id();
    str display = hoots.get(settings, str("display"));
    srv_start_media_dialog(i1, str("ip:") + hoots.get(settings, str("ip")), display.empty() ? str("PA") : display,
                           hoots.get(settings, str("codec")));
    int stream = leg_create(false, str(), i1, cobjs.get(cobj, str("from")), cobjs.get(cobj, str("to")), cobj, false);
    legs.set(stream, str("type"), cobjs.get(cobj, str("type")), true, true);
}

// Adds to i2 the number of registrations rung, not of destinations: two extensions with 2 and 1
// registered devices make it 3. on_answer and on_failure each take one off, and at 0 the page goes
// ahead.
bool hoot::ring_destinations(const std::vector<int>& destinations, int caller_account, bool secure) {
    int settings = users.get(group, str("id")).to_int();
    str from = group_address(group, hoots.get(settings, str("display")));
    for (int destination : destinations) {
        // Capacity is asked again for each extension here; one that cannot take the call is passed
        // over and does not stop the page for the others.
        if (destination == caller_account || !extension_can_take_call(destination, true, true)) continue;
        std::vector<int> regs = get_user_registrations(get_hot_desk_user(destination), str());
        // The devices are those of the hot-desk user, but the call is still placed for the
        // destination itself.
        if (regs.empty()) continue;
        std::vector<int> rung = cobj_ring_registrations(regs, cobj, leg, from, get_user_name_addr(destination, str()),
                                                        0, destination, secure, call_info_auto_answer, str(), false);
        i2 += (int)rung.size();
    }
    return i2 > 0;
}

// Decides in a fixed order: permission, then record mode, then multicast, then unicast. The
// permission check comes first so that a refused caller can neither record a page nor open a
// stream.
void hoot::on_new_call() {
    i1 = str();
    // Legs, i1 and i2 may be left from an earlier use of the call object; a stale count in i2
    // would delay the start of the page.
    cobj_drop_other_legs(cobj, leg);
    cobj_set_state(cobj, c_idle);
    cobj_set_segment(cobj, str("dr"));
    i2 = 0;
    int settings = users.get(group, str("id")).to_int();
    str mode = hoots.get(settings, str("mode"));
    str ext = hoots.get(settings, str("ext"));
    str perm = hoots.get(settings, str("perm"));
    bool multicast = mode == "multicast";
    // A unicast group without a permission list admits callers who match its own destination list.
    // For multicast the list stays empty, and page_permitted then refuses everyone.
    if (perm.empty() && !multicast) perm = ext;
    int caller_account = legs.get(leg, str("ext")).to_int();
    if (!page_permitted(perm, caller_account)) {
        set_state(str("n"));
        cobj_terminate(cobj, 403, c_permission_denied);
        return;
    }
    // Recording needs no destinations: the beep is played, its end reaches on_eof, and that starts
    // the recording.
    if (hoots.get(settings, str("record")) == "true") {
        set_state(str("pr"));
        return;
    }
    if (multicast) {
        play(c_file_noise);
        is = "i";
        open_stream(settings);
        srv_set_dialog_state(leg, dialog_id, str(), true, false, false, str(), false, 200, c_ok, str(), false);
        // i1 still holds just the stream's Call-ID here, so it can be passed as one id. Nobody has
        // to answer a multicast page, which is why the state goes straight to "a".
        srv_change_rtp_dest(dialog_id, i1);
        cobj_set_state(cobj, c_connected);
        set_state(str("a"));
        return;
    }
    int domain = users.get(group, str("domain")).to_int();
    // A set, so an extension listed twice is rung once and counted once against the call limits.
    std::set<int> destinations;
    for (const str& word : split_to_list(ext, " ")) {
        int account = find_user(domain, word, false);
        if (!account) {
            log_paging(str::format("Paging: Extension %s cannot be found in domain %s", word, get_domain_name(domain)));
            continue;
        }
        // Accounts without a registration are left out now, so that a page nobody can receive ends
        // with 404 before the caller's leg is answered.
        if (account != caller_account && is_extension(account) && !get_user_registrations(account, str()).empty())
            destinations.insert(account);
    }
    if (destinations.empty()) {
        log_paging(str("Paging: No registered destinations at this moment"));
        cobj_set_state(cobj, c_idle);
        cobj_terminate(cobj, 404, c_not_found);
        return;
    }
    // Checked for the whole group before anyone is rung: the page goes out to all the destinations
    // or is refused with 503.
    if (!check_call_limits(domain, (int)destinations.size())) {
        log_paging(str("Paging: Paging would cause too many active calls"));
        set_state(str("n"));
        cobj_terminate(cobj, 503, c_service_unavailable);
        return;
    }
    play(c_file_noise);
    is = "i";
    bool secure = legs.get(leg, str("sec")) == "true";
    // The timer keeps one silent device from holding up the page: on_timeout starts it with those
    // who have answered by then.
    if (ring_destinations(std::vector<int>(destinations.begin(), destinations.end()), caller_account, secure))
        srv_set_dialog_timeout(dialog_id, str("3000"), str(), str());
}

void hoot::on_ringing() {
    if (is == "i") cobj_set_state(cobj, c_alerting);
}

// Returns false even for a valid answer, because one destination does not connect the page;
// on_all_settled does that for the group. The caller's audio is pointed at the new leg at once,
// and its id joins i1: "a" becomes "a\tb".
bool hoot::on_answer(const str& call_id) {
    if (!leg_of_dialog(cobj, call_id)) return false;
    if (!dialog_id.empty()) srv_change_rtp_dest(dialog_id, call_id);
    if (!i1.empty()) i1 += "\t";
    i1 += call_id;
    // With 3 devices rung, two answers and one failure bring i2 to 0 and settle the page. The test
    // for > 0 keeps a later event from counting below zero or settling it twice.
    if (i2 > 0 && --i2 == 0) on_all_settled();
    return false;
}

void hoot::on_failure(int, const str& call_id, const str&) {
    if (!leg_of_dialog(cobj, call_id)) return;
    if (i2 > 0 && --i2 == 0) on_all_settled();
}

// Runs when the last outstanding device has answered or failed. A live page leaves "i" for the
// start tone; a stored page ("2r") begins playback. In other states, such as "a" after the timer
// has run out, it does nothing.
void hoot::on_all_settled() {
    if (is == "i") {
        cobj_set_segment(cobj, str("dt"));
        cobj_set_state(cobj, c_connected);
        set_state(str("a"));
        return;
    }
    if (is != "2r") return;
    cobj_set_segment(cobj, str("dt"));
    cobj_set_state(cobj, c_connected);
    std::vector<str> ids = answered_ids();
    // if_ is the file of the stored page, and it goes to all answered legs in one command. If
    // nobody answered, the failure mail for message i3 is sent before the call is ended.
    if (!ids.empty()) {
        srv_set_playfile(ids, if_, true, false, true);
        return;
    }
    send_page_failure_mail(i3.to_int());
    log_paging(str("Paging: No device available for message playback"));
    cobj_terminate(cobj, 503, c_service_unavailable);
}

// Once the page has left "i" a late timer is ignored. Devices that answer after this point still
// get the audio, since on_answer does not look at the state.
void hoot::on_timeout(const str&, const str&) {
    if (is != "i") return;
    set_state(str("a"));
    connect_answered();
}

void hoot::connect_answered() {
    for (const str& id : answered_ids()) srv_change_rtp_dest(dialog_id, id);
}

// Stores the state and starts what belongs to it. Entering the current state again does nothing,
// so a tone is not restarted; on_new_call sets "i" by plain assignment, as that state has no
// action here.
void hoot::set_state(const str& state) {
    if (state == is) return;
    is = state;
    if (state == "a") {
        str file = expand_audio_file_list(dialog_id, str("$m/page_begin.wav"));
        // Leaving "a" depends on the end-of-playback event of the tone. Without a file there would
        // be no such event, so the state moves to "s" directly.
        if (!file_not_empty(file)) {
            log_paging(str::format("File %s not found for paging", file));
            set_state(str("s"));
            return;
        }
        std::vector<str> targets = answered_ids();
        // The caller hears the start tone as well, which tells them when to speak.
        if (!dialog_id.empty()) targets.insert(targets.begin(), dialog_id);
        srv_set_playfile(targets, str("$m/page_begin.wav"), true, false, true);
    } else if (state == "d") {
        str file = expand_audio_file_list(dialog_id, str("$m/page_end.wav"));
        if (!file_not_empty(file)) {
            // With no tone to wait for, the call is ended here rather than in on_member_eof.
            log_paging(str::format("File %s not found for paging", file));
            cobj_terminate(cobj, 486, c_busy);
            return;
        }
        std::vector<str> targets = answered_ids();
        if (!targets.empty()) srv_set_playfile(targets, str("$m/page_end.wav"), true, false, true);
    } else if (state == "pr") {
        srv_set_dialog_state(leg, dialog_id, mb_beep, false, true, false, str(), true, 200, c_ok, str(), false);
    } else if (state == "dr") {
        // The message row comes first because the recording is written to the file name it holds.
        int message = create_message(cobj, group, str("page"));
        srv_set_recording(dialog_id, str("page"), messages.get(message, str("filename")), false, false);
    }
}

// The end of one playback starts the next step: "a" to "s" after the start tone, "pr" to "dr"
// after the beep.
void hoot::on_eof() {
    if (is == "a") set_state(str("s"));
    else if (is == "pr") set_state(str("dr"));
    // A delivery has no caller leg: its stream may count as the primary one.
    else if (is == "2r") on_member_eof(0);
}

// In "d" each leg is ended when its own end tone is over. In "2r" the first leg to finish marks
// the message delivered and ends the whole call.
void hoot::on_member_eof(int member) {
    if (is == "d") {
        leg_terminate(cobj, member, 486, c_busy);
    } else if (is == "2r") {
        page_delivered(i3.to_int());
        cobj_terminate(cobj, 486, c_busy);
    }
}

void hoot::on_hangup(bool primary) {
    if (!primary) return;
    cobj_set_segment(cobj, str());
    // Only a page in "s" gets an end tone, so the call object must outlive its caller until the
    // tone has played. In other states it is ended at once.
    if (is == "s") set_state(str("d"));
    else cobj_terminate(cobj, 486, c_busy);
}

bool hoot::on_hold(bool) { return false; }
