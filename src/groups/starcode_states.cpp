// The star-code dialogue states: the prompt list of each, entering a state
// (time segment, the greeting recording), playing the list item by item
// and what follows the end of a played file.
#include "calls/call_events.h"
#include "calls/time_segments.h"
#include "config/table.h"
#include "core/url_text.h"
#include "link/dialog_state_command.h"
#include "link/media_commands.h"
#include "sip/constants.h"
#include "calls/spoken_prompts.h"
#include "groups/starcode.h"

namespace {

// States whose prompt list is one fixed text.
struct fixed_prompt {
    const char* state;
    const char* prompts;
};

const fixed_prompt fixed_prompts[] = {
    {"trace", "$a/code_trace.wav"},
    {"bcidd", "$a/code_bcidd.wav"},
    {"bcide", "$a/code_bcide.wav"},
    {"cfad", "$a/code_cfad.wav"},
    {"cfbd", "$a/code_cfbd.wav"},
    {"cfnd", "$a/code_cfnd.wav"},
    {"dndd", "$a/code_dndd.wav"},
    {"dnde", "$a/code_dnde.wav"},
    {"agent_login", "$a/code_agent_login.wav"},
    {"agent_logout", "$a/code_agent_logout.wav"},
    {"clrvm", "$a/code_clrvm.wav"},
    {"banoe", "$a/code_banoe.wav"},
    {"banod", "$a/code_banod.wav"},
    {"vme", "$a/code_vme.wav"},
    {"vmd", "$a/code_vmd.wav"},
    {"cfr1", "$a/ex_enter_extension_number.wav space50"},
    {"ie", "$a/aa_enter_extension_number.wav space50"},
    {"pe", "$a/aa_enter_extension_number.wav space50"},
    {"re", "$a/aa_enter_extension_number.wav space50"},
    {"cfr2", "$a/ex_enter_access_code.wav space50"},
    {"cfr3", "$a/bi_active.wav"},
    {"cfr4", "$a/bi_inactive.wav"},
    {"cfr5", "$a/code_unavailable.wav"},
    {"cfr6", "$a/ex_wrong_pin_try_again.wav space20"},
    {"cfae", "$a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfbe", "$a/code_cfbe.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfne", "$a/code_cfne.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfaa",
     "$a/aa_welcome_auto.wav $a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfae1", "$m/noise.wav"},
    {"cfbe1", "$m/noise.wav"},
    {"cfne1", "$m/noise.wav"},
    {"cfaa1", "$m/noise.wav"},
    {"park_failed", "$a/code_park_failed.wav"},
    {"retrieve_failed", "$a/code_pickup_failed.wav"},
    {"not_exist", "$a/aa_not_existing.wav"},
    {"not_allowed", "$a/ex_permission.wav"},
    {"cleanup", "$a/code_pound_confirm.wav space20"},
    {"prerec", "$a/code_record_start.wav $a/mb_to_delete.wav $a/bi_press_star.wav $m/mb_beep.wav"},
    {"record", ""},
    {"deleted", "$a/mb_message_deleted.wav"},
    {"tap", ""},
    {"trans", "$a/code_transfered.wav"},
    {"wkw", "$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav $a/bi_press_star.wav space50"},
    {"wko", "$a/wk_off.wav"},
    {"pin", "$a/ex_enter_access_code.wav space20"},
    {"wrongpin", "$a/mb_wrong_pin.wav space10"},
};

str join(const str& a, const str& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return str::format("%s %s", a, b);
}

// The account's credit: whole part, and the fraction said as a number.
str credit_prompt(int account) {
    str credit = users.get(account, str("credit")).trim(str::lws);
    int dot = credit.find(".");
    if (dot < 0) return speak_number(credit.to_int());
    return str::format("%s %s %s", speak_number(credit.left(dot).to_int()), speak_digits(str(".")),
                       speak_number(credit.substr(dot + 1).to_int()));
}

}  // namespace

str starcode::state_prompts() {
    if (state == "cfae2") return join(str("$a/code_cf2.wav"), speak_digits(entry));
    if (state == "cfbe2") return join(str("$a/code_cf3.wav"), speak_digits(entry));
    if (state == "cfne2") return join(str("$a/code_cf4.wav"), speak_digits(entry));
    if (state == "park") return join(str("$a/code_park.wav"), speak_digits(entry));
    if (state == "black") return join(speak_phone_number(entry), str("$a/code_blacklist.wav"));
    if (state == "white") return join(speak_phone_number(entry), str("$a/code_whitelist.wav"));
    if (state == "wkc") return join(str("$a/wk_on.wav"), speak_clock_time(entry, cobjs.get(cobj, str("lang"))));
    if (state == "credit") return join(str("$a/ex_your_credit.wav"), credit_prompt(account));
    for (const fixed_prompt& p : fixed_prompts)
        if (state == p.state) return str(p.prompts);
    return str("$a/code_unavailable.wav");
}

void starcode::set_state(const str& new_state) {
    cobj_set_segment(cobj, new_state == "prerec" || new_state == "deleted" ? str("dw") : str("dt"));
    str old_state = state;
    state = new_state;
    if (state == "record") {
        str table_name = entry.word(0, ' ');
        int row = entry.word(1, ' ').to_int();
        str file = entry.word(2, ' ');
        str column = entry.word(3, ' ');
        str value = url_decode_to_lines(entry.word(4, ' '));
        if (value.empty()) value = file;
        if (!file.empty() && is_table_name(table_name) && row > 0) {
            stop_prompt();
            srv_set_recording(call_id(), str("prompt"), file, false, false);
            table& t = table_by_name(table_name);
            // A description never creates a row of its own.
            if (t.has_row(row)) t.set(row, column, value, true, true);
        }
        return;
    }
    if (old_state == "record") srv_set_recording(call_id(), str("prompt"), str(), false, false);
    prompts = state_prompts();
    if (!prompts.empty()) play_next_prompt();
}

bool starcode::play_next_prompt() {
    prompts = prompts.trim(str::lws);
    if (prompts.empty()) return false;
    str item = prompts.word(0, ' ');
    prompts = prompts.rest_from_word(1, ' ').trim(str::lws);
    // The noise of the collecting states loops and never reports its end.
    bool loop = item == c_file_noise;
    srv_set_dialog_state(leg, call_id(), item, loop, !loop, false, str(), true, 200, c_ok, str(), false);
    return true;
}

void starcode::on_eof() {
    if (play_next_prompt()) return;
    static const char* const repeated[] = {"cfr1", "cfr2", "wkw", "pin", "ie", "pe", "cleanup", "re"};
    for (const char* s : repeated)
        if (state == s) return set_state(state);
    struct next_state {
        const char* from;
        const char* to;
    };
    static const next_state next[] = {{"cfr6", "cfr2"},   {"cfae", "cfae1"},  {"cfbe", "cfbe1"}, {"cfne", "cfne1"},
                                      {"cfaa", "cfaa1"}, {"prerec", "record"}, {"wrongpin", "pin"}};
    for (const next_state& n : next)
        if (state == n.from) return set_state(str(n.to));
    hang_up();
}

void starcode::stop_prompt() {
    srv_set_dialog_state(leg, call_id(), str(), false, false, false, str(), true, 200, c_ok, str(), false);
}

void starcode::hang_up() { cobj_terminate(cobj, 486, c_busy); }
