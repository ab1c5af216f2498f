// Stand-in until the relay links decide pass-through: a leg keeps its mode.
#include "media/call_port.h"

void call_port::update_passthrough_mode() {}
