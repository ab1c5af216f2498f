// The database load and the emptying of all tables.
#include "config/db_load.h"

#include "config/schema.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/main_mutex.h"

namespace {

// Flags first, then the columns in schema order.
void set_up(const table_def& d) {
    if (d.refuse_missing && d.t->is_create_on_write()) d.t->set_create_on_write();
    if (d.binary && !d.t->is_binary()) d.t->set_binary();
    register_columns(d);
}

const table_def& def_of(table& t) { return *find_table_def(t); }

}  // namespace

void load_database() {
    // rates and the call records are set up at the main-loop start;
    // adrbook gets its columns here and is read in the background.
    table* order[] = {&domains, &domain_alias, &users, &user_alias, &extensions, &login, &macs,
                      &cells, &attendants, &autocallback, &callingcards, &hunts, &hoots,
                      &srvflags, &ivrnodes, &acds, &conferences, &orbits, &schedules, &wipers,
                      &registrations, &regidx, &dial_plan, &dial_plan_entry, &cobjs, &legs,
                      &adrbook, &messages, &trunks, &colines, &lamps, &mohs, &button_lists,
                      &buttons, &pnp_parms, &accesslist, &webpages, &certificates};
    // Registrations change with every refresh of every device and are
    // restored by the devices themselves: their rows are not synced.
    registrations.set_sync_writes(false);
    for (table* t : order) {
        const table_def& d = def_of(*t);
        set_up(d);
        if (t == &adrbook) {
            reserve_table_files(adrbook, str(d.name));
            continue;
        }
        read_table(*t, str(d.name), 0, 0);
    }
}

void register_cdr_fields() {
    for (table* t : {&cdrt, &cdre, &cdri}) {
        set_up(def_of(*t));
        reserve_table_files(*t, str(def_of(*t).name));
    }
}

void register_rate_fields() {
    set_up(def_of(rates));
    reserve_table_files(rates, str(def_of(rates).name));
}

void load_large_tables() {
    main_mutex.lock();
    table* large[] = {&cdrt, &cdre, &cdri, &rates, &adrbook};
    for (table* t : large) {
        const char* name = table_name(*t);
        read_table(*t, str(name), 10, 100);
        if (t->row_count() > 0 && log_enabled(LOG_GENERAL, 5))
            write_log(LOG_GENERAL, 5,
                      str::format("Table %S: Finished reading %d rows", name, t->row_count()),
                      str::null);
    }
    main_mutex.unlock();
}

void clear_all_tables() {
    table* order[] = {&domains, &domain_alias, &users, &user_alias, &extensions, &login,
                      &attendants, &autocallback, &callingcards, &hunts, &hoots, &srvflags,
                      &ivrnodes, &acds, &conferences, &orbits, &schedules, &wipers,
                      &registrations, &regidx, &dial_plan, &dial_plan_entry, &cobjs, &cdri,
                      &adrbook, &messages, &trunks, &colines, &lamps, &mohs, &button_lists,
                      &buttons, &pnp_parms, &accesslist, &webpages, &rates, &cdrt, &cdre,
                      &certificates};
    for (table* t : order) t->clear();
}
