// What address discovery (the DISCOVER pseudo-request of a trunk) reports
// to the trunk records: every address it reaches, and its end. The
// addresses are gathered in the record and become its trusted sets when
// discovery ends; names of no record are ignored.
// Caller holds srv_run_mutex.
#pragma once

#include "core/ip.h"
#include "core/str.h"

// An address text ("192.0.2.7", "192.0.2.7:5080", "[2001:db8::7]:5080").
void add_to_trusted(const str& trunk_name, const str& address);
// A transport target reached by resolution.
void add_to_trusted(const str& trunk_name, int transport, const ip_address& target);
// The discovery of that trunk has ended: the gathered sets are trusted
// from now on, the learned flow is forgotten, and a trunk with an account
// sends its REGISTER.
void finish_trusted_address(const str& trunk_name);
