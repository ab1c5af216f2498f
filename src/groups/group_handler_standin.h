// The shape shared by the call-type handlers that are still stand-ins
// (groups/*_hooks.cpp): the operations the call objects' events reach.
// Results: on_answer and on_connected whether the call is to be connected
// now, on_hold whether the other party hears music.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

#define TOLVARD_GROUP_HANDLER(name, ...)                                       \
    class name {                                                               \
    public:                                                                    \
        name(int cobj, int) : cobj_(cobj) {}                                   \
        name(const name&) = delete;                                            \
        name& operator=(const name&) = delete;                                 \
        void on_new_call();                                                    \
        void on_ringing();                                                     \
        bool on_answer(const str& call_id);                                    \
        bool on_connected(const str& call_id);                                 \
        void on_failure(int code, const str& call_id, const str& redirect);    \
        void on_hangup(bool primary);                                          \
        void on_dtmf(const str& key);                                          \
        bool on_hold(bool primary);                                            \
        void on_eof();                                                         \
        void on_member_eof(int leg);                                           \
        void on_timeout(const str& arg1, const str& arg2);                     \
        str moh_source();                                                      \
        __VA_ARGS__                                                            \
                                                                               \
    private:                                                                   \
        int cobj_;                                                             \
    };

// The events of a stand-in handler: logged; answers say false, hold says
// music for a hunt group whose handler state (`is`) is "connected".
#define TOLVARD_GROUP_EVENTS(name)                                                                       \
    void name::on_ringing() { group_standin_event(#name, "ringing", cobj_); }                            \
    bool name::on_answer(const str&) { return group_standin_event(#name, "answer", cobj_), false; }      \
    bool name::on_connected(const str&) { return group_standin_event(#name, "answer", cobj_), false; }   \
    void name::on_failure(int, const str&, const str&) { group_standin_event(#name, "failure", cobj_); } \
    void name::on_hangup(bool) { group_standin_event(#name, "hang-up", cobj_); }                         \
    void name::on_dtmf(const str&) { group_standin_event(#name, "key", cobj_); }                         \
    bool name::on_hold(bool) { return group_standin_event(#name, "hold", cobj_), group_standin_music(#name, cobj_); } \
    void name::on_eof() { group_standin_event(#name, "end of playback", cobj_); }                        \
    void name::on_member_eof(int) { group_standin_event(#name, "end of playback on a member leg", cobj_); } \
    void name::on_timeout(const str&, const str&) { group_standin_event(#name, "timeout", cobj_); }      \
    str name::moh_source() { return str(); }

// A new call of a type without handler: logged, ended with 480.
void group_standin_not_yet(const char* type, int cobj);
void group_standin_event(const char* type, const char* what, int cobj);
bool group_standin_music(const char* type, int cobj);
