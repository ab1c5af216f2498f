// Stand-in for park orbits and undirected pickup until they are built: nothing is ever found.
#include "groups/parked_calls.h"

int find_parked_call(int account, int leg, const str& orbit) { return 0; }
int find_undirected_pickup_call(int account, int leg) { return 0; }
