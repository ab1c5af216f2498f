// The actions on the accounts checked in the account list: the selection
// fields name user_alias rows. Delete, reboot, disable and enable hand each
// alias to its single-alias operation; a session other than an
// administrator's only reaches aliases of its own domain. The clearing
// actions skip aliases of other domains for every session, and the setting
// ones skip accounts that are no extensions.
//
// Caller holds main_mutex (the web connection's thread); the form handler
// has checked the rights.
#pragma once

#include "webpages/form_handler.h"

void delete_selected_accounts(const form_fields& form, int rights, int session_domain);
void reboot_selected_accounts(const form_fields& form, int rights, int session_domain);
void disable_selected_accounts(const form_fields& form, int rights, int session_domain);
void enable_selected_accounts(const form_fields& form, int rights, int session_domain);

void clear_selected_registrations(const form_fields& form, int session_domain);
void remove_selected_cellphones(const form_fields& form, int session_domain);
void remove_selected_emails(const form_fields& form, int session_domain);
void remove_selected_macs(const form_fields& form, int session_domain);
void reset_selected_dnd(const form_fields& form, int session_domain);

// "acc_action": the one action the field's value names (reboot_selected,
// remove_cellphone, remove_email, remove_mac, clear_reg, reset_dnd); any
// other value does nothing.
void run_selected_account_action(const str& action, const form_fields& form, int rights, int session_domain);
