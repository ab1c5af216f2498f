/*
 * Picks one held leg of an account by comparing the hold start times kept on the legs' call
 * objects.
 */
#include "groups/held_calls.h"

#include "config/table.h"
#include "core/str.h"
#include "core/time.h"
#include "sip/constants.h"

int latest_held_leg(int account) {
    if (account <= 0) return 0;
    int best = 0;
    uint64_t best_start = 0;
    for (int leg : legs.select(str("ext"), str::format("%d", account), 2147483647, 0, false)) {
        if (legs.get(leg, str("state")) != c_holding) continue;
        uint64_t start = timestamp::from_text(cobjs.get(legs.get(leg, str("ref")).to_int(), str("hs"))).ms();
        // With >= a later leg in the scan wins a tie; !best accepts a first leg whose start is 0.
        if (!best || start >= best_start) {
            best = leg;
            best_start = start;
        }
    }
    return best;
}
