// How changes reach the browser clients (web console, operator panel) that
// follow accounts by long polling. Three channels, each with a mutex of its
// own, none ever held together with another:
// - the state channel (notification_mutex, web/http_session.h): call-control
//   code posts XML fragments to the held requests of every session that
//   watches the account; the request answers with what was collected;
// - the call-state version channel (call_state_mutex): a global version
//   raised with every published account state;
// - the instant-message channel (im_mutex): a request waits for the next
//   message to its account.
//
// Locking: the posters and the waits are called with main_mutex held; the
// waits give it up while they wait and take it back before they return,
// so a caller keeps ids, never pointers to rows or sessions, across them.
// Lock order: main_mutex before any channel mutex.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "core/str.h"
#include "core/timer.h"
#include "config/account_index.h"

struct session_notification;

// One held request of the state channel: while it is in the list, posts
// for its session and domain reach it and post its semaphore. The holder
// (wait_for_state_change, or a test without a thread) inserts it and
// removes it under notification_mutex; the semaphore is destroyed only
// after the removal, so a poster never posts a destroyed one.
class held_state_request {
public:
    held_state_request(std::shared_ptr<session_notification> state, int domain);
    // Leaves the list (taking notification_mutex) when still in it.
    ~held_state_request();
    held_state_request(const held_state_request&) = delete;
    held_state_request& operator=(const held_state_request&) = delete;
    // Caller holds notification_mutex for both.
    void insert_nolock();
    void remove_nolock();
    // Waits at most ms for a post; true when one was taken. No lock held.
    bool wait_ms(int ms);
    session_notification* state() const { return state_.get(); }
    int domain() const { return domain_; }
    void wake() { wake_.post(); }
    // Ended by a newer poll of its session: its answer does not take the
    // pending content, which stays for the newer poll. Under
    // notification_mutex.
    void supersede() { superseded_ = true; }
    bool superseded() const { return superseded_; }

private:
    semaphore wake_;
    std::shared_ptr<session_notification> state_;
    int domain_;
    bool superseded_ = false;
    bool inserted = false;
    std::list<held_state_request*>::iterator place;
};

// admin_requests (the index refreshes written down): config/account_index.h.

// The state text of an extension after a change of column ("dnd", "cfa",
// "cfb", "cfn", "cfn_timeout", or "REGISTER" for a registration): one
// "<extension>" element; empty for any other column and for an account
// that is no extension.
str extension_state_xml(int account, const str& column);

// Unless setting web_console_disabled is "true": hands the fragment of
// kind "extensions", "calls" or "orbit" (any other kind only marks a
// change) to every held request of a session of that domain that watches
// the account, and wakes it. A session listed by watch_session_nolock
// also keeps what is posted while it holds no request (between two polls),
// so its next poll answers with it: no change falls between two polls.
void post_state_change(int account, int domain, const str& text, const str& kind);
// Lists the session's state as watching in the domain (after each full
// answer, which sets its watched accounts). It leaves the list when the
// session goes. Caller holds notification_mutex.
void watch_session_nolock(const std::shared_ptr<session_notification>& state, int domain);
// True when a post for the account would reach a held request or the log:
// callers skip building a text that nobody would read (the call state at
// every change of every leg). Takes notification_mutex.
bool state_change_wanted(int account, int domain);
// Appends the fragment to the session's pending content by kind and marks
// it changed, unless the session's last answer is 180 seconds old or more.
// Caller holds notification_mutex.
void set_notification_content(session_notification& state, const str& text, const str& kind);
// Empties the pending content of the session of that id.
void clear_notification_content(const str& session_id);
// Holds the request of the session until a post reaches it or timeout_ms
// pass, then for a random 500 to 999 ms more (posts meanwhile join the same
// answer), and returns the partial answer; when the session has already
// changed, only the delay. Empty when the session does not exist.
// Callers pass 120000 ms.
str wait_for_state_change(int timeout_ms, int domain, int account, const str& session_id);
// The partial answer ("<responseType>partial</responseType>", the session's
// form token and the pending content) of a session's state, and last_answer
// set. The content goes with the answer: it is taken out under the same
// lock, so a post that comes while the answer is sent stays for the next
// one. With take false (a request ended by a newer poll, whose page may be
// gone) the content is copied and stays for the newer poll. Caller holds
// notification_mutex; a null or gone state gives the head and tail only.
str partial_state_answer_nolock(session_notification* state, const str& token, bool take = true);

// Hands the message to every request waiting for a message to the account;
// a later message replaces one not yet collected.
void post_instant_message(int account, const str& text);
// The next message to the account within timeout_ms (plus a delay of 1000
// to 1499 ms), or empty. The session id (may be empty) lets a newer poll of
// the same session end this one (wake_message_waits).
str wait_for_im(int timeout_ms, int domain, int account, const str& session_id = str());

// A browser that leaves a page closes the connections of its polls, which a
// held poll does not notice: the session's newer poll ends the older ones.
// Each wakes the session's held requests of one channel, which then answer
// as if the time had run out (content is read, not taken); returns how many
// were woken. Called with main_mutex held.
int wake_held_state_requests(const str& session_id);
int wake_message_waits(const str& session_id);

// Held state requests now (tests and the status read it).
int held_state_request_count();

// The channels' clock (monotonic nanoseconds) and their sleep; tests put
// fakes here.
extern int64_t (*state_change_clock)();
extern void (*state_change_sleep_ms)(int ms);
// A forwarding column (cfa, cfb, cfn, cfn_timeout) or dnd changed: the
// extension's new state goes to the web clients, unless the web console is
// disabled.
void post_extension_presence(int account, const str& column, const str& value);
// The extension's registration state changed: its "REGISTER" state goes to
// the web clients that watch it, unless the web console is disabled.
void post_registration_state(int account);
