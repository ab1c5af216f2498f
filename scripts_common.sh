# Shared by run.sh and test.sh: install what the build needs from Debian.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

BUILD_PACKAGES="cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev pkg-config
    libgsm1-dev libbcg729-dev"
# The build makes the voice prompts, tones and music on hold from audio/
# (tools/make_prompts.sh): espeak-ng speaks, sox converts and synthesises.
BUILD_PACKAGES="$BUILD_PACKAGES espeak-ng sox"
# The build draws the web images (tools/make_images.sh): ImageMagick, the
# Tango icons and DejaVu Sans.
BUILD_PACKAGES="$BUILD_PACKAGES imagemagick tango-icon-theme fonts-dejavu-core"
# The attendant console's jQuery and Prototype are copied in by the build
# from their packages (tools/copy_libraries.sh).
BUILD_PACKAGES="$BUILD_PACKAGES libjs-jquery libjs-prototype"
# A compiler cache: a second run of test.sh builds only what changed.
BUILD_PACKAGES="$BUILD_PACKAGES ccache"
# Everything the tests need beyond the build: the peers the black-box tests
# start (sipp, sipsak, baresip, linphonec, svmap, dnsmasq), the outside
# checkers (xmllint, tshark, GNU tar, Python) and iproute2 for the network
# namespaces. A test that needs a new package adds it here.
TEST_PACKAGES="libxml2-utils socat python3 iproute2 tar sip-tester sipsak tshark dnsmasq-base baresip
    linphone-cli sipvicious libsrtp2-dev openssl ffmpeg sox libavcodec-dev libsox-fmt-all kamailio
    imagemagick gnutls-bin"

# Installs every listed Debian package that is missing (one apt-get update).
ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq || true
        $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

jobs() { nproc 2>/dev/null || echo 2; }
# The outside checkers of the appliance's host files (hostfiles_test.sh):
# named-checkconf/named-checkzone, ifquery, dhcpd -t. Installing
# isc-dhcp-server tries to start its service and goes on when that fails.
TEST_PACKAGES="$TEST_PACKAGES bind9-utils ifupdown isc-dhcp-server"
# The RTCP black-box test's peer (rtcp_test.sh) builds and reads RTCP with scapy.
TEST_PACKAGES="$TEST_PACKAGES python3-scapy"
# Decodes the DTMF of a leg's audio in the digits black-box test.
TEST_PACKAGES="$TEST_PACKAGES multimon-ng"
# srtp_call_test.sh checks the SRTCP of a call with the keys of its descriptions.
TEST_PACKAGES="$TEST_PACKAGES python3-cryptography"
# The voice-quality graph is opened by Pillow in its unit test.
TEST_PACKAGES="$TEST_PACKAGES python3-pil"
# webconn_test.sh: curl and slowhttptest against the web port; the web
# benchmark (bench/web_http_rate_bench.sh) compares with nginx under wrk.
TEST_PACKAGES="$TEST_PACKAGES curl slowhttptest wrk nginx-light"
# websess_test.sh: multipart bodies as headless Chromium posts them.
TEST_PACKAGES="$TEST_PACKAGES chromium"
# The browser scripts' Chromium (tv_chromium_start): the same engine
# without the full browser, for less processor time per page.
TEST_PACKAGES="$TEST_PACKAGES chromium-headless-shell"
# Spoken prompt fixtures of the voice dialogue tests (tv_make_prompts).
TEST_PACKAGES="$TEST_PACKAGES espeak-ng"
# srvflag_test.sh runs the exchange under libfaketime near a schedule edge;
# the time-zone unit test compares with zdump of the system's tzdata.
TEST_PACKAGES="$TEST_PACKAGES faketime tzdata"
# email_test.sh and bench/email_send_bench.sh: aiosmtpd as the SMTP peer;
# exim4 (GnuTLS) as the TLS 1.0 / RC4 peer of STARTTLS and TLS on 465.
TEST_PACKAGES="$TEST_PACKAGES python3-aiosmtpd exim4-daemon-heavy"
# account_emails_test.sh: aiosmtpd receives the account mails, xmllint checks
# their pages (libxml2-utils), sipp leaves the message.
TEST_PACKAGES="$TEST_PACKAGES python3-aiosmtpd libxml2-utils sip-tester"
# web_login_test.sh drives headless Chromium through its DevTools websocket.
TEST_PACKAGES="$TEST_PACKAGES python3-websocket"
# profile_actions_test.sh reads the conference calendar of "sched_conf" with python3-icalendar.
TEST_PACKAGES="$TEST_PACKAGES python3-icalendar"
# web_pages_test.sh checks every expanded page as served with tidy -q -e.
TEST_PACKAGES="$TEST_PACKAGES tidy"
# stored_files_test.sh: file names the images' formats; chromium screenshots
# the login page and python3-pil checks it is not blank; xmllint and tar
# read the stored XML files and the default configuration archive.
TEST_PACKAGES="$TEST_PACKAGES file chromium python3-pil libxml2-utils tar curl"

# Provisioning and LDAP black-box tests and benchmark: ldapsearch, wget, and slapd as the LDAP peer of the benchmark.
TEST_PACKAGES="$TEST_PACKAGES ldap-utils wget slapd"
# ntp_test.sh and bench/ntp_server_bench.sh: ntpdig (ntpsec) and chronyd as
# the NTP clients and chronyd as the server the benchmark compares with.
TEST_PACKAGES="$TEST_PACKAGES chrony ntpsec-ntpdig"
# bench/http_client_bench.sh: ab (apache2-utils) fetches from the same
# nginx-light as the HTTP client, for the rate the client is compared with.
TEST_PACKAGES="$TEST_PACKAGES apache2-utils"
# tftp_snmp_test.sh: the tftp-hpa client fetches files and generated
# configurations; snmpget/snmpwalk (snmp) read the SNMP counters.
TEST_PACKAGES="$TEST_PACKAGES tftp-hpa snmp"
# bench/tftp_server_bench.sh compares the TFTP server with in.tftpd,
# bench/snmp_agent_bench.sh the SNMP agent with snmpd.
TEST_PACKAGES="$TEST_PACKAGES tftpd-hpa snmpd"
