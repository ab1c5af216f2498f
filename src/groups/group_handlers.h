// The call-type handlers of the group services: hunt groups ("hunt"),
// conferences ("conference"), park orbits ("orbit"), hoot lines ("hoot")
// and agent groups ("acd"). Each is built for one event from the call
// object's row (leg 0: the primary leg).
//
// Caller holds main_mutex.
#pragma once

#define TOLVARD_GROUP_HANDLER(name)                  \
    class name {                                     \
    public:                                          \
        name(int cobj, int leg) : cobj_(cobj) {}     \
        name(const name&) = delete;                  \
        name& operator=(const name&) = delete;       \
        void on_new_call();                          \
                                                     \
    private:                                         \
        int cobj_;                                   \
    };

TOLVARD_GROUP_HANDLER(hunt)
TOLVARD_GROUP_HANDLER(conference)
TOLVARD_GROUP_HANDLER(orbit)
TOLVARD_GROUP_HANDLER(hoot)
TOLVARD_GROUP_HANDLER(acd)

#undef TOLVARD_GROUP_HANDLER
