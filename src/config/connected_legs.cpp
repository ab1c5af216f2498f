#include "config/connected_legs.h"

#include "config/table.h"

int count_connected_legs(int account) {
    if (account <= 0) return 0;
    // Taken at every change of any of the account's calls: its legs are
    // counted by the index, and only those not connected yet are walked
    // (through the pair index of ext and connect).
    str ext = str::format("%d", account);
    return legs.count(str("ext"), ext) - (int)legs.select_pair(str("ext"), ext, str("connect"), str()).size();
}
