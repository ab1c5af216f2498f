// Stand-in for the account kinds of the administration pages until they are built: only the paging check.
#include "admin/hoot_account.h"

#include "config/table.h"

bool is_hoot(int account) { return account > 0 && users.get(account, str("type")) == "hoots"; }
