/*
 * Looks for a personal row first; only without one is the extension's setting read.
 */
#include "config/button_profiles.h"

#include "config/lookup.h"
#include "config/table.h"

int get_button_profile(int account) {
    int row = button_lists.find(str("user"), decimal(account));
    if (row > 0) return row;
    return get_extension_setting(account, str("profile")).to_int();
}
