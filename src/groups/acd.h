// Agent groups (ACD queues): the handler of a queued call. The dispatcher
// builds one for an event from the call object's row, calls one operation
// and destroys it; the destructor writes back the changed handler columns
// (`is`, `if`, `i1` to `i4`) with one save, nothing when the row is gone or
// the call was handed to another destination (call object 0).
//
// Caller holds main_mutex.
#pragma once

#include <set>
#include <vector>

#include "core/str.h"

// Agent account ids; a stage rings them in ascending id.
using acd_agent_set = std::set<int>;

// The words of the queue row's agents, followed with escalation by those of
// escagents: the names the queue offers its calls to.
std::vector<str> acd_agent_list(int queue_row, bool escalation);

struct acd_call_info;

class acd {
public:
    acd(int cobj, int leg);   // leg 0: the call object's primary leg
    ~acd();
    acd(const acd&) = delete;
    acd& operator=(const acd&) = delete;

    // Entry, state and the common operations.
    void on_new_call();
    void set_state(const str& s);
    void redirect(const str& destination, const str& reason);
    str music_source();
    void play(const str& prompts, bool loop);
    void mark_connected_for_ivr();
    // The queue's row of table acds (0 when the account has none).
    int queue_row() const;

    // Agents and ringing stages.
    bool all_agents_logged_out(bool escalation);
    bool all_agents_unregistered(bool escalation);
    acd_agent_set select_agents(int queue_row, const acd_agent_set& agents);
    void next_stage();
    int ring_agents(const acd_agent_set& selected);
    void arm_ring_timers();
    void on_segment_closed();
    int callers_ahead();

    // Events of a queued call.
    void on_eof();
    void enter_queue();
    void on_timeout(const str& kind);
    void on_dtmf(const str& digits);
    void on_hangup(bool primary);
    void on_alerting();
    bool on_connected(const str& call_id);
    void on_leg_failure(int code, const str& call_id);
    bool is_connected() const { return is == "connected"; }

    // Notifications to the queue's outside server (`soap_welcome`).
    static void post_welcome(int queue, int cobj, const str& state, const str& reason);
    static void fill_call_info(acd_call_info& record, int cobj, const str& state);

    // The handler's fields; 0 in cobj after a hand-over.
    str dialog_id;
    int cobj = 0;
    int leg = 0;
    int queue = 0;
    int domain = 0;
    str is, i1, i2, i3, if_;
    int i4 = 0;

private:
    str loaded_is, loaded_if, loaded_i1, loaded_i2, loaded_i3, loaded_i4;
};
