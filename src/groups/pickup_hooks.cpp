// Stand-in for call pickup until group calling is built: no call can be picked up (0).
#include "groups/pickup.h"

int find_pickup_call(int account, int leg, const str& target, bool log_unsupported) { return 0; }
