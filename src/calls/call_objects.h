// The call objects and their legs: rows of the in-memory tables `cobjs` and
// `legs` (config/schema.cpp holds their columns and indexes). A call lives
// entirely in those rows between events; these are the operations every
// call-control handler uses to create legs, move states and find the other
// side of a call.
//
// Locking: every function here expects main_mutex held by the caller (the
// http_thread_queue worker or a web connection thread), like every table
// access of the call-control half.
#pragma once

#include "core/str.h"

// A new `legs` row for call object cobj. sec is "true" or left empty,
// inbound is always "true" or "false", start is now as a time text. Also
// records the numbers of call objects and legs in the usage statistics.
// Never fails; returns the row id.
int leg_create(bool inbound, const str& link_id, const str& sip_id, const str& from, const str& to, int cobj,
               bool secure);

// Sets the call object's state; a change is logged (application facility,
// level 8) and told to the watchers of the service account in `iu`. An empty
// `ss` is set to now even when the state stays. Nothing for row 0 or a
// missing row.
void cobj_set_state(int cobj, const str& state);

// `cobjs.leg` as a number; 0 when empty or no such row.
int cobj_primary_leg(int cobj);

// The first leg of the call object (ascending row id) other than leg that
// is not "terminated" (a fork that lost), else the first terminated one;
// leg 0 stands for the primary leg. 0 when there is none.
int cobj_other_leg(int cobj, int leg);

// True for "connected", "holding" and "onhold" only.
bool is_connected_state(const str& state);

// UpdateCID from the media side: the leg whose SIP Call-ID is old_cid takes
// the leg number new_id as its link Call-ID. An empty old_cid or new_id, or
// an unknown old_cid, changes nothing.
void cobj_update_cid(const str& old_cid, const str& new_id);
