// The hooks the frame installs into core read the settings, the IP access
// list and the wall clock of the subsystems above it.
#include "frame/wiring.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include "config/settings.h"
#include "core/ip.h"
#include "core/mutex.h"
#include "core/netconf.h"
#include "core/log.h"
#include "core/tcp.h"
#include "core/time.h"
#include "sipserver/access_list.h"
#include "sipserver/responses.h"
#include "link/link_frame.h"
#include "../security/cert_test_util.h"
#include "security/builtin_certificate.h"
#include "security/x509.h"
#include "core/file.h"
#include <sys/stat.h>
#include "../common/test_support.h"

namespace {

// Restores core's defaults, so that no other test sees these hooks.
struct installed_hooks {
    installed_hooks() { install_core_hooks(); }
    ~installed_hooks() {
        set_log_keep_source(nullptr);
        set_routing_list_source(nullptr);
        TCP::set_access_check(nullptr);
        timestamp::set_wall_clock(nullptr);
        certificate::set_builtin_source(nullptr);
        mutex_holder h(mutex_ip);
        read_routing_list();
    }
};

TEST(CoreHooks, RoutingListComesFromTheSetting) {
    installed_hooks hooks;
    set_setting(s_ip_routing_list, str("10.0.0.0/255.0.0.0/10.0.0.2"), false);
    mutex_holder h(mutex_ip);
    read_routing_list();
    str local;
    ASSERT_TRUE(find_route_nolock(parse_ip_address(str("10.1.2.3")), local));
    EXPECT_EQ(ip_to_text(local, false), str("10.0.0.2"));
    set_setting(s_ip_routing_list, str(), false);
    read_routing_list();
    EXPECT_FALSE(find_route_nolock(parse_ip_address(str("10.1.2.3")), local));
}

// A peer on the black list is refused by TCP::accept once the hooks are in,
// and accepted by core's default check.
TEST(CoreHooks, AcceptedConnectionsPassTheAccessList) {
    clear_bw_lists();
    add_to_bw_list(c_127_0_0_1, 32, bw_black);
    auto accept_one = [](bool& opened) {
        TCP_listener listener;
        ASSERT_TRUE(TCP::listen(listener, 0, c_127_0_0_1));
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ASSERT_EQ(getsockname(listener.get_socket(), (sockaddr*)&sa, &len), 0);
        TCP client;
        ASSERT_TRUE(client.connect(ip_address(c_127_0_0_1, ntohs(sa.sin_port)), true));
        pollfd p{listener.get_socket(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        opened = TCP::accept(listener).is_open();
    };
    bool opened = false;
    accept_one(opened);
    EXPECT_TRUE(opened) << "core's default check accepts every peer";
    {
        installed_hooks hooks;
        accept_one(opened);
        EXPECT_FALSE(opened) << "the access list refuses 127.0.0.1";
    }
    clear_bw_lists();
}

using cert_test::S;

// A certificate whose common name tells where it came from.
str pem(const std::string& cn) {
    certificate key = cert_test::test_key();
    cert_test::spec s;
    s.issuer = s.subject = cn;
    return cert_test::pem_of(cert_test::build(s, key, key));
}

// The built-in certificate and key are secret settings with the texts of
// the build as defaults; a changed setting is what load_default takes.
TEST(CoreHooks, BuiltInCertificateTextsComeFromSettings) {
    installed_hooks hooks;
    EXPECT_EQ(S(certificate::builtin_certificate_pem()), builtin_certificate);
    EXPECT_EQ(S(certificate::builtin_private_key_pem()), builtin_private_key);
    EXPECT_TRUE(is_secret_setting(str("builtin_private_key")));
    EXPECT_TRUE(is_secret_setting(str("builtin_certificate")));
    ASSERT_TRUE(set_secret_setting(str("builtin_certificate"), pem("replaced"), false));
    certificate::load_default();
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "replaced");
    set_secret_setting(str("builtin_certificate"), str(builtin_certificate), false);
    certificate::load_default();
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "Vako PBX");
}

// A certificate in the settings file is the one load_default takes; the
// settings file that holds the key is written for its owner only.
TEST(CoreHooks, BuiltInCertificateFromTheSettingsFile) {
    installed_hooks hooks;
    test_support::scratch_dir dir;
    std::string text = "<pbx-config><builtin_certificate>" + pem("from file").to_string() +
                       "</builtin_certificate></pbx-config>";
    ASSERT_TRUE(write_file(str::from(text), str("pbx.xml")));
    load_settings();
    certificate::load_default();
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "from file");
    save_settings();
    struct stat st;
    ASSERT_EQ(stat("pbx.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(S(read_file(str("pbx.xml"))).find("builtin_private_key"), std::string::npos);
    unlink("pbx.xml");
    load_settings();   // back to the defaults
    certificate::load_default();
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "Vako PBX");
}

}  // namespace

// The reader the frame installs for the new-call admission sees a command
// the SIP half has not run yet, not only the events call control has not
// handled: a new call needs both directions of the link.
TEST(CoreHooks, CallControlBacklogReadsBothDirectionsOfTheLink) {
    installed_hooks hooks;
    backlog_reader installed = set_call_control_backlog_reader(nullptr);
    ASSERT_NE(installed, nullptr);
    {
        mutex_holder h(srv_queue_mutex);
        srv_queue.clear();
    }
    EXPECT_LT(installed(), 20);
    // Held in this thread's batch, so that no drain of the SIP half takes
    // it while the time passes.
    begin_srv_batch();
    queue_srv_soap(str("<sns:SetCodecs>x</sns:SetCodecs>"));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_GE(installed(), 59);
    end_srv_batch();
    srv_soap_timeout.cancel();
    {
        mutex_holder h(srv_queue_mutex);
        srv_queue.clear();
    }
    EXPECT_LT(installed(), 20);
    set_call_control_backlog_reader(installed);
}
