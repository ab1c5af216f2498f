// Stand-in for the park orbits' state text until the XML interface is built: an empty "orbits" element.
#include "admin/park_orbits_state.h"

str park_orbits_state_xml(int account) { return str::format("<orbits account=\"%d\"/>", account); }
