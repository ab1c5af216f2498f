#include "security/tls.h"

// Handshake not yet wired: the endpoint answers every handshake record with
// a fatal handshake_failure alert.
const str tls::TLS_RSA_WITH_RC4_128_MD5("\x00\x04", 2);
const str tls::TLS_RSA_WITH_RC4_128_SHA("\x00\x05", 2);
std::vector<str> tls::distinguished_names;
std::map<str, tls::session> tls::sessions;
mutex tls::session_mutex;

tls::tls() : write_sequence(str('\0', 8)), read_sequence(str('\0', 8)) {}
void tls::connect() { params.entity = 1; state = hs_server_hello; }
void tls::set_log_prefix(const str& label) { log_prefix = str::format("%s: ", label); }
str tls::write(const str& plaintext) {
    out_plain += plaintext;
    str out = out_bytes;
    out_bytes = str();
    return out;
}
str tls::read(const str& bytes) {
    if (!bytes.empty() && !alerted) send_alert(alert_handshake_failure, alert_fatal);
    return str();
}
void tls::send_alert(int description, int level) {
    if (record_version.empty()) record_version = str(3, 1);
    out_bytes += str(21, 3, 1) + str(0, 2) + str((byte)level, (byte)description);
    alerted = true;
}
void tls::session_delete(const str& id) {
    mutex_holder h(session_mutex);
    sessions.erase(id);
}
int tls_sessions_size() {
    mutex_holder h(tls::session_mutex);
    return (int)tls::sessions.size();
}
