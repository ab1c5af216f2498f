/*
 * Derives what watchers see of an account from the live call tables, and remembers it in the lamps
 * table. collect_dialog_records reads the account's type and picks a builder, which follows row
 * numbers between users, colines, legs and cobjs and maps the call state to a lamp state. The
 * resulting list can be passed to lamps_unchanged, and then to store_lamps, which replaces the
 * remembered rows. Nothing is cached here, so the tables must not change during a call.
 */
#include "messaging/dialog_records.h"

#include <climits>

#include "config/table.h"
#include "config/identity.h"
#include "sip/address.h"
#include "config/service_flag_state.h"

namespace {

std::vector<int32_t> rows_where(table& t, const char* column, const str& value) {
    return t.select(str(column), value, INT_MAX, 0, false);
}

}  // namespace

void dialog_record_set_parties(dialog_record& record, int cobj) {
    sip_address from(cobjs.get(cobj, str("from")));
    sip_address to(cobjs.get(cobj, str("to")));
    record.from_uri = from.uri().print();
    record.to_uri = to.uri().print();
    record.from_display = from.display_name();
    record.to_display = to.display_name();
}

// There is no call behind a flag, so cobj stays 0 and both parties are the account's own address.
dialog_record flag_dialog_record(int account, const str& flag_state) {
    dialog_record r;
    if (flag_state != "true") return r;
    r.direction = "recipient";
    r.id = "dummy";
    r.state = "on";
    r.from_uri = r.to_uri = get_user_name_addr(account, str());
    return r;
}

// Follows users.id to the colines row, its leg, and that leg's ref to the call object. Direction
// is left empty on every path.
dialog_record coline_dialog_record(int account) {
    dialog_record r;
    int line = users.get(account, str("id")).to_int();
    int leg = line > 0 ? colines.get(line, str("leg")).to_int() : 0;
    if (leg == 0) return r;
    int k = legs.get(leg, str("ref")).to_int();
    r.cobj = k;
    r.leg = leg;
    str state = cobjs.get(k, str("state"));
    // cobj is already set here, so an idle call still yields a record with an empty state, while a
    // line without a leg yields cobj 0 and is dropped by the collector.
    if (state == "idle") return r;
    r.id = legs.get(leg, str("cid"));
    dialog_record_set_parties(r, k);
    // True when the line's leg is the one the call object itself names; "onhold" and "holding" are
    // mirrored by it, so "onhold" gives "hold" for that leg and "on" for another.
    bool own = leg == cobjs.get(k, str("leg")).to_int();
    if (state == "alerting" || state == "ringback")
        r.state = cobjs.get(k, str("type")) == "extcall" ? "on" : "pickup";
    else if (state == "onhold")
        r.state = own ? "hold" : "on";
    else if (state == "holding")
        r.state = own ? "on" : "hold";
    else
        r.state = "on";
    return r;
}

dialog_record cobj_dialog_record(int cobj, int account) {
    dialog_record r;
    r.cobj = cobj;
    str state = cobjs.get(cobj, str("state"));
    if (state == "idle") return r;
    r.leg = cobjs.get(cobj, str("leg")).to_int();
    str cid = legs.get(r.leg, str("cid"));
    if (cid.empty()) return r;
    int ext = legs.get(r.leg, str("ext")).to_int();
    // The test for 0 keeps a leg without an extension from matching account 0.
    str d = ext != 0 && ext == account ? str("initiator") : str("recipient");
    r.id = cid;
    dialog_record_set_parties(r, cobj);
    bool initiator = d == "initiator";
    if (state == "connected" || state == "ringback") {
        r.direction = "recipient";
        r.state = "on";
    } else if (state == "alerting") {
        r.direction = d;
        r.state = initiator ? "on" : "pickup";
    } else if (state == "onhold") {
        r.direction = d;
        r.state = initiator ? "hold" : "on";
    } else if (state == "holding") {
        r.direction = d;
        r.state = initiator ? "on" : "hold";
    } else {
        r.direction = "recipient";
        r.state = "off";
    }
    return r;
}

std::vector<dialog_record> collect_dialog_records(int account) {
    std::vector<dialog_record> out;
    str type = users.get(account, str("type"));
    str a = decimal(account);
    if (type == "srvflags") {
        // Pushed even when the flag is off: the count stays 1, and a toggle shows up as state "on"
        // against empty.
        out.push_back(flag_dialog_record(account, srvflag_state(account)));
    } else if (type == "colines") {
        dialog_record r = coline_dialog_record(account);
        if (r.cobj != 0) out.push_back(r);
    } else if (type == "acds") {
        for (int k : rows_where(cobjs, "iu", a)) {
            if (cobjs.get(k, str("type")) != "acd") continue;
            dialog_record r;
            r.cobj = k;
            r.leg = cobjs.get(k, str("leg")).to_int();
            r.id = legs.get(r.leg, str("cid"));
            dialog_record_set_parties(r, k);
            r.direction = "recipient";
            r.state = cobjs.get(k, str("is")) == "connected" ? "on" : "pickup";
            out.push_back(r);
        }
    } else if (type == "extensions") {
        std::vector<int> calls;
        // An account with two legs in one call gets two records for it.
        for (int leg : rows_where(legs, "ext", a)) {
            int k = legs.get(leg, str("ref")).to_int();
            if (k != 0) calls.push_back(k);
        }
        for (int k : calls) out.push_back(cobj_dialog_record(k, account));
    } else {
        for (int k : rows_where(cobjs, "iu", a)) out.push_back(cobj_dialog_record(k, account));
    }
    return out;
}

// Row i is compared with record i, so the same calls in another order count as a change. A change
// in display name, id or direction alone does not.
bool lamps_unchanged(const std::vector<dialog_record>& records, int account) {
    std::vector<int32_t> rows = rows_where(lamps, "user", decimal(account));
    if (rows.size() != records.size()) return false;
    for (size_t i = 0; i < rows.size(); i++) {
        const dialog_record& r = records[i];
        if (lamps.get(rows[i], str("state")) != r.state || lamps.get(rows[i], str("from")) != r.from_uri ||
            lamps.get(rows[i], str("to")) != r.to_uri)
            return false;
    }
    return true;
}

void store_lamps(const std::vector<dialog_record>& records, int account) {
    // Old rows must go first, or the next comparison would find more rows than records.
    clear_lamps(account);
    str a = decimal(account);
    for (const dialog_record& r : records) {
        int row = lamps.create_row(false);
        lamps.set(row, str("user"), a, false, false);
        lamps.set(row, str("state"), r.state, false, false);
        lamps.set(row, str("from"), r.from_uri, false, false);
        lamps.set(row, str("to"), r.to_uri, true, false);
    }
}

void clear_lamps(int account) { lamps.delete_rows(str("user"), decimal(account)); }
