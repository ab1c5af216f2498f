// What the service-flag and IVR-node handlers keep of their call object
// between events: the leg, the service account and its record, and the IVR
// columns (is, i1, if). Loaded when a handler is built for an event; the
// destructor writes back only the columns that changed and saves the row
// once. A handler that hands the call on sets cobj_ to 0 so nothing is
// written.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class service_call_row {
protected:
    service_call_row(int cobj, int leg);
    ~service_call_row();
    service_call_row(const service_call_row&) = delete;
    service_call_row& operator=(const service_call_row&) = delete;

    int cobj_;
    int leg_;
    str call_id_;
    int account_ = 0;
    int record_ = 0;
    str ivr_state_, input_, files_;
    str loaded_is_, loaded_i1_, loaded_if_;
};
