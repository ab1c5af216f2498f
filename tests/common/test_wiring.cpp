// Linked into the unit-test programs of the subsystems above sip: the SIP
// printer fills its placeholders from the settings, local addresses and RTP
// bindings as in the running exchange (sip's own tests keep its defaults),
// and the subsystems they test tell the subsystems above them what happened
// through the same listeners as in the running exchange.
#include "frame/wiring.h"

namespace {
[[maybe_unused]] const bool installed_sip_hooks = (install_sip_hooks(), install_listeners(), true);
}  // namespace
