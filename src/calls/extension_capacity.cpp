#include "calls/extension_capacity.h"

#include <set>

#include "config/call_columns.h"
#include "config/lookup.h"
#include "config/table.h"

bool extension_can_take_call(int account, bool respect_call_waiting, bool idle_only_when_limited) {
    if (account == 0) return true;
    str key = str::format("%d", account);
    if (respect_call_waiting && get_extension_setting(account, str("cw")) == "false")
        return legs.count(call_column::ext, key) == 0;
    str lines = get_extension_setting(account, str("lines"));
    if (lines.empty()) return true;
    if (idle_only_when_limited) return legs.count(call_column::ext, key) == 0;
    // Several legs of one call object (one call ringing three devices)
    // count once. A limit that is no number admits nothing.
    str limit_text = lines.trim(str::lws);
    int limit = limit_text.is_integer() ? limit_text.to_int() : 0;
    std::set<str> calls;
    for (int leg : legs.select(call_column::ext, key, 2147483647, 0, false))
        calls.insert(legs.get(leg, call_column::ref));
    return (int)calls.size() < limit;
}
