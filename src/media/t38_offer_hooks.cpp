// Stand-in until the T.38 end takes fax offers: no leg is in a fax exchange and every T.38 offer is declined.
#include "media/t38_offer_hooks.h"

bool leg_t38_active(const call_port&) { return false; }
void leg_apply_t38_answer(call_port&, const sdp&) {}
bool leg_answer_t38_offer(call_port&, const sdp&) { return false; }
