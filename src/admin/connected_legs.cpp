#include "admin/connected_legs.h"

#include <climits>

#include "config/table.h"

int count_connected_legs(int account) {
    if (account <= 0) return 0;
    int n = 0;
    for (int leg : legs.select(str("ext"), str::format("%d", account), INT_MAX, 0, false))
        if (!legs.get(leg, str("connect")).empty()) n++;
    return n;
}
