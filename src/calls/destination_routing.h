// Routing a call object to its destination: the loop limit, the numbers an
// extension dials that the exchange handles itself (return, redial,
// intercom, cell phones, speed dial, emergency numbers, feature codes), and
// the hand-over to the handler of the destination account's type.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class sip_uri;

// Sends the call object (cobjs row) on to the destination on behalf of the
// calling account (0: no local account); the dialled address is the text
// that was asked for (the To of an incoming request), or empty. The
// destination is copied. The result is what it writes into the call object
// (type, iu, to, priority, diversion) and what the started handler does.
void cobj_route_to_destination(int caller, int cobj, const sip_uri& destination, const str& dialled);

// True when the call object has been routed more often than setting
// max_loop allows (logged, cobjs.loop unchanged); otherwise counts this
// routing in cobjs.loop and returns false.
bool cobj_check_loop(int cobj);
