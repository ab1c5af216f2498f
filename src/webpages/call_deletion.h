// Ending a call object from outside the call (the calls list, a TAPI
// client's Drop): agent and hunt groups run their own hang-up handling,
// any other call object ends with 486 "Busy Here".
//
// Locking: main_mutex held.
#pragma once

void web_delete_call(int cobj);
