// Routing a call object to its destination.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class sip_uri;

// Sends the call object (cobjs row) on to the destination on behalf of the
// calling account (0: no local account); the dialled address is the text
// that was asked for (the To of an incoming request), or empty.
void cobj_route_to_destination(int caller, int cobj, const sip_uri& destination, const str& dialled);
