#include "admin/domain_admin.h"

#include "config/accounts.h"
#include "config/identity.h"
#include "config/table.h"

void delete_selected_alias(int alias) {
    int account = user_alias.get(alias, str("user")).to_int();
    int primary = account ? users.get(account, str("alias")).to_int() : 0;
    int domain = account ? get_user_domain(account) : 0;
    if (account && primary == alias && domains.get(domain, str("delete_alias")) == "true") {
        for (int a : rows_with(user_alias, "user", decimal(account)))
            if (user_alias.has_row(a)) delete_user_alias(a);
        return;
    }
    delete_user_alias(alias);
}
