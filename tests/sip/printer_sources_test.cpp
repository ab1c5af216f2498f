// What the printer reads from above comes through its hooks: safe defaults
// until they are installed, the installed answers afterwards.
#include "sip/printer_sources.h"

#include <gtest/gtest.h>

#include "core/ip.h"
#include "sip/packet.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

const str v4_peer((byte)127, (byte)0, (byte)0, (byte)1);
const str v6_peer = parse_ip_address(str("::1"));

bool short_names() { return true; }
str replacements() { return str("10.1.2.3/pbx.example.com"); }
ip_address local_address(const str&, int, const str& destination) {
    if (destination.length() == 16) return ip_address(parse_ip_address(str("fd00::5")), 5070);
    return ip_address(parse_ip_address(str("10.1.2.3")), 5070);
}
str binding(int length) { return length == 4 ? parse_ip_address(str("10.9.9.9")) : str((char)0, 16); }
str web(const str&, bool https) { return https ? str("https-host") : str("http-host"); }

struct hooks_reset {
    hooks_reset() { reset_printer_hooks(); reset_ip_replacement_table(); }
    ~hooks_reset() { reset_printer_hooks(); reset_ip_replacement_table(); }
};

const char* all = "{x-pre-adr}|{x-pre-port}|{x-pre-adrs}|{x-pre-http}|{x-pre-https}";

TEST(PrinterHooks, DefaultsAreEmptyAddressesAndLongNames) {
    hooks_reset r;
    // No local address: the unspecified one, port 0.
    EXPECT_EQ(S(fill_placeholders(str(all), v4_peer, 1, str())), "0.0.0.0|0|0.0.0.0||");
    sip_packet p(m_invite, sip_address(str("<sip:a@h>")), sip_address(str("sip:b@h")), str("cid"), str());
    p.request_uri.set(str("sip:b@h"));
    std::string out = S(p.print(v4_peer, 1));
    EXPECT_NE(out.find("\r\nFrom: <sip:a@h>"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\nContent-Length: 0\r\n"), std::string::npos) << out;
}

TEST(PrinterHooks, InstalledAnswersFillThePlaceholders) {
    hooks_reset r;
    set_printer_hooks({short_names, replacements, local_address, binding, web});
    EXPECT_EQ(S(fill_placeholders(str(all), v4_peer, 1, str())),
              "pbx.example.com|5070|10.9.9.9|http-host|https-host");
    // An all-zero binding counts as none: the media address is the local one.
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-adr}|{x-pre-adrs}"), v6_peer, 1, str())), "[fd00::5]|fd00::5");
    sip_packet p(m_invite, sip_address(str("<sip:a@h>")), sip_address(str("sip:b@h")), str("cid"), str());
    p.request_uri.set(str("sip:b@h"));
    EXPECT_NE(S(p.print(v4_peer, 1)).find("\r\nf: <sip:a@h>"), std::string::npos);

    // A member left out keeps its default.
    reset_ip_replacement_table();
    printer_hooks partial{};
    partial.local_sip_address = local_address;
    set_printer_hooks(partial);
    EXPECT_EQ(S(fill_placeholders(str(all), v4_peer, 1, str())), "10.1.2.3|5070|10.1.2.3||");
    EXPECT_NE(S(p.print(v4_peer, 1)).find("\r\nFrom: <sip:a@h>"), std::string::npos);
}

}  // namespace
