// Stand-in until the conference mixer exists: a leg only notes the conference id.
#include "media/call_port.h"

void call_port::set_conference(int id) { conference_id = id; }
