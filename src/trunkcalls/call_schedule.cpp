/*
 * Keeps scheduled calls in one map sorted by due time, with equal times in order of arrival, and
 * removes them by account and purpose.
 */
#include "trunkcalls/call_schedule.h"

std::multimap<timestamp, scheduled_call> scheduled_calls;

void schedule_call(timestamp due, int account, const str& purpose, const str& number, const str& extra) {
    scheduled_call c;
    c.account = account;
    c.purpose = purpose;
    c.number = number;
    c.extra = extra;
    // upper_bound: a new entry goes after those with an equal due time.
    scheduled_calls.insert(scheduled_calls.upper_bound(due), {due, c});
}

void cancel_scheduled_call(int account, const str& purpose) {
    for (auto it = scheduled_calls.begin(); it != scheduled_calls.end(); ++it) {
        if (it->second.account == account && it->second.purpose == purpose) {
            // Only the match due first goes; returning at once also avoids advancing the erased
            // iterator.
            scheduled_calls.erase(it);
            return;
        }
    }
}
