// The SIP network thread and the worker of sip_thread_queue.
//
// run_pbxsrv_sip is the one thread that reads the SIP UDP ports, accepts
// new SIP TCP/TLS connections (at most one per 1000/sip_rate ms, none while
// sip_threads connection threads run) and reads the two DNS sockets. It
// waits with poll() on every socket it watches, so any number of
// descriptors is safe; when it watches none it sleeps for its wait.
//
// Locking: both threads hold srv_run_mutex at all times except while they
// wait; everything they call runs under it, one message or job at a time.
#pragma once

#include "core/str.h"
#include "core/udp.h"

// Standing DNS sockets on the unspecified addresses, opened by the SIP
// network thread's start routine. Queries no longer leave from them (each
// query has a socket of its own, dns_sockets.h, which the thread watches
// too); what arrives on them is read and matches no query.
extern UDP dns_port4;
extern UDP dns_port6;

// The SIP network thread's loop. Opens the SIP ports first. Never returns
// (unless stop_sip_network_thread asks it to).
void run_pbxsrv_sip();
// The worker of sip_thread_queue: runs its jobs in the order of their due
// times, each with srv_run_mutex held. Never returns (unless the queue's
// request_stop is called).
void run_sip_thread_queue();

// Sends a DNS query as one datagram to port 53 of the server (4 or 16
// address bytes) from the query's own DNS socket (dns_sockets.h).
void send_dns_query(const str& server, const str& packet, unsigned socket);

// Makes run_pbxsrv_sip return after its current pass (tests and tools).
void stop_sip_network_thread();
// How long a pass of the SIP network thread serves every datagram before it
// serves only responses, in-dialog requests and known sources (ms, 20;
// 3 once a load has dropped more than a pass holds, until it is over).
// Tests of what a pass does with a few requests raise it, so a slow
// sanitizer build on a loaded core does not shed them.
extern int udp_pass_budget_ms;
// Consecutive wait time-outs of the SIP network thread so far (tests).
unsigned sip_network_timeout_count();
