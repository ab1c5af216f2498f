// Stand-in until the outgoing dialog builds the leg's Contact: it starts empty.
#include "media/call_port.h"

void call_port::set_default_contact() { contact_uri.clear(); }
