// The calls of one account as its watchers see them: one dialog_record per
// call, collected by account type, and the memory of what was last
// published (table lamps) that suppresses repeated publications.
//
// Caller holds main_mutex. Missing rows read as empty cells, so a vanished
// call object or leg gives a record with fewer fields, never an error.
#pragma once

#include <vector>

#include "core/str.h"

struct dialog_record {
    int cobj = 0;       // call object; 0 for no call
    int leg = 0;        // the leg that matters for the account
    str state;          // "on", "off", "hold", "pickup" or empty (nothing to show)
    str direction;      // "initiator", "recipient" or empty
    str id;             // legs.cid, or "dummy" for a service flag
    str from_uri, to_uri;
    str from_display, to_display;
};

// The account's records in publication order, by users.type (service flag,
// CO line, ACD queue, extension, any other handler account).
std::vector<dialog_record> collect_dialog_records(int account);
// A switched-on flag ("true") gives one "dummy" dialog; else an empty record.
dialog_record flag_dialog_record(int account, const str& flag_state);
dialog_record coline_dialog_record(int account);
dialog_record cobj_dialog_record(int cobj, int account);
// Printed URIs and display names of cobjs.from and cobjs.to.
void dialog_record_set_parties(dialog_record& record, int cobj);

// lamps rows of the account equal the records (state, from, to, in order).
bool lamps_unchanged(const std::vector<dialog_record>& records, int account);
void store_lamps(const std::vector<dialog_record>& records, int account);
void clear_lamps(int account);
