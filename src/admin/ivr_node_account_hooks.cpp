// Stand-in for the account kinds of the administration pages: is_ivrnode reads users.type.
#include "admin/ivr_node_account.h"

#include "config/table.h"

bool is_ivrnode(int account) { return account > 0 && users.get(account, str("type")) == "ivrnodes"; }
