#include "frame/core_hooks.h"

#include "config/settings.h"
#include "core/log.h"
#include "core/netconf.h"
#include "core/tcp.h"
#include "core/time.h"
#include "provisioning/wall_clock.h"
#include "security/builtin_certificate.h"
#include "security/x509.h"
#include "sipserver/access_list.h"

namespace {

int log_keep_setting() { return get_setting(s_log_keep).to_int(); }
str routing_list_setting() { return get_setting(s_ip_routing_list); }
str builtin_certificate_setting(const str& name) { return get_secret_setting(name); }

}  // namespace

void install_core_hooks() {
    set_log_keep_source(log_keep_setting);
    set_routing_list_source(routing_list_setting);
    TCP::set_access_check(is_address_allowed);
    timestamp::set_wall_clock(read_wall_clock_ms);
    // Registered before the settings file is read, so the file's values for
    // them are claimed and never dropped by an early save.
    register_secret_setting(str("builtin_certificate"), str(builtin_certificate));
    register_secret_setting(str("builtin_private_key"), str(builtin_private_key));
    certificate::set_builtin_source(builtin_certificate_setting);
}
