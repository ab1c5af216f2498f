// The write-back of a group handler's call-object columns when the handler
// ends: each column whose value differs from the text it was loaded as is
// set, and the row is saved once at the end, only when something changed.
// The handler checks first that the row still exists.
//
// Caller holds main_mutex.
#pragma once

#include "config/table.h"
#include "core/str.h"

class cobj_column_writer {
public:
    cobj_column_writer(int cobj, bool notify) : cobj_(cobj), notify_(notify) {}
    ~cobj_column_writer() {
        if (changed_) cobjs.save_row(cobj_, true);
    }
    cobj_column_writer(const cobj_column_writer&) = delete;
    cobj_column_writer& operator=(const cobj_column_writer&) = delete;

    void put(const char* column, const str& value, const str& loaded) {
        if (value == loaded) return;
        cobjs.set(cobj_, str(column), value, false, notify_);
        changed_ = true;
    }

private:
    int cobj_;
    bool notify_;
    bool changed_ = false;
};
