// Stand-in for placing the first leg of a call the exchange makes itself: the start is written down in groups_requests and nothing is dialled.
#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "groups/agent_groups.h"
#include "groups/group_handlers.h"
#include "messaging/call_ivr.h"
#include "sip/constants.h"

// Makes the row of a call the exchange places itself and records the start of its first leg as a
// line of text. create fills the account, language and parties; a starter then stores its purpose
// and values in the row and calls start, which reads the purpose back from there. So the columns
// have to be written before start runs. The later events, such as the answer and key presses, work
// from these same columns.
int caller::create(int account, const str& from, const str& to) {
    int row = cobjs.create_row(false);
    int domain = get_user_domain(account);
    cobjs.set(row, str("i1"), str::format("%d", account), false, false);
    cobjs.set(row, str("domain"), str::format("%d", domain), false, false);
    cobjs.set(row, str("lang"), get_user_audio_language(account, domain), false, false);
    cobjs.set(row, str("from"), from, false, false);
    // The columns before this one are set without saving; this write saves the row with all of
    // them.
    cobjs.set(row, str("to"), to, true, false);
    cobj_set_ivr(row, 0, c_type_caller);
    cobj_set_state(row, c_idle);
    return row;
}

namespace {

// The columns common to the starters; the row is saved once, with the last of them.
void set_columns(int cobj, const char* purpose, const str& destination, int seconds) {
    cobjs.set(cobj, str("is"), str(purpose), false, false);
    cobjs.set(cobj, str("i2"), str::format("%d", seconds), false, false);
    cobjs.set(cobj, str("i3"), destination, true, false);
}

}  // namespace

void caller::start_camp(const str& destination, bool swap, int seconds) {
    set_columns(cobj_, "camp", destination, seconds);
    // Kept as text; on_dtmf exchanges the parties on key 1 when the swap was asked for.
    cobjs.set(cobj_, str("i6"), str(swap ? "true" : "false"), true, false);
    if (!start(destination, str(), false)) cobj_terminate(cobj_, 486, c_busy);
}

void caller::start_mwi(const str& destination, int seconds) {
    set_columns(cobj_, "mwi", destination, seconds);
    if (!start(destination, str(), false)) cobj_terminate(cobj_, 486, c_busy);
}

void caller::start_wakeup(const str& destination, const str& text, int seconds) {
    set_columns(cobj_, "wakeup", destination, seconds);
    cobjs.set(cobj_, str("i5"), text, true, false);
    if (!start(destination, str(), false)) cobj_terminate(cobj_, 486, c_busy);
}

// The two account texts are not used until the answer: hand_to_extcall turns them back into
// numbers when the call becomes an external one.
void caller::start_cb(const str& destination, const str& account_text, const str& name_account_text, const str& tag,
                      int seconds) {
    set_columns(cobj_, "cb", destination, seconds);
    cobjs.set(cobj_, str("i5"), account_text, false, false);
    // Saves i5 along with i4.
    cobjs.set(cobj_, str("i4"), name_account_text, true, false);
    if (!start(destination, tag, false)) cobj_terminate(cobj_, 486, c_busy);
}

bool caller::start(const str& destination, const str& tag, bool auto_answer) {
    // Keeps the list bounded: at 1024 entries the oldest 512 go, so the list holds 513 after the
    // new line is added.
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("caller start %d %s %s %s %s", cobj_, cobjs.get(cobj_, str("is")),
                                          destination, tag, auto_answer ? "auto" : "-"));
    // Tells the starter that the call is under way, so it does not end the call object with 486.
    return true;
}
