// The process-wide cache of server sessions for resumption. An entry's
// lifetime shrinks as the cache grows, and its timer removes it.
#include "security/tls.h"

// Shared by the functions below, which take session_mutex for as long as they touch it.
std::map<str, tls::session> tls::sessions;
mutex tls::session_mutex;

int get_session_duration() {
    assert_locked(tls::session_mutex, "get_session_duration");
    // In seconds, falling as entries are added: 1 entry gives 12000 / 11 + 5 = 1095, 990 give 17,
    // and above 11990 the quotient is 0, which leaves 5.
    return 12000 / ((int)tls::sessions.size() + 10) + 5;
}

void tls::session_delete(const str& id) {
    mutex_holder h(session_mutex);
    sessions.erase(id);
}

int tls_sessions_size() {
    mutex_holder h(tls::session_mutex);
    return (int)tls::sessions.size();
}

void tls::store_session(const str& id, const str& suite, const str& master) {
    mutex_holder h(session_mutex);
    // Inserted before get_session_duration runs, so the new entry counts itself; a known id is
    // overwritten.
    session& s = sessions[id];
    s.cipher_suite = suite;
    s.master_secret = master;
    s.timer.start(http_thread_queue, rtimestamp::from_seconds(get_session_duration()),
                  callback(&tls::session_delete, id));
}

bool tls::resume_session(const str& id, str& suite, str& master) {
    mutex_holder h(session_mutex);
    auto it = sessions.find(id);
    if (it == sessions.end()) return false;
    suite = it->second.cipher_suite;
    master = it->second.master_secret;
    // A hit starts the timer again with the duration for the present size.
    it->second.timer.start(http_thread_queue, rtimestamp::from_seconds(get_session_duration()),
                           callback(&tls::session_delete, id));
    return true;
}
