// Feature codes in a dialled number: retrieval of a parked call, pickup,
// take-over of a trunk call, connection to a leg by its number, and every
// other code through the star-code handler.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// True when the number was handled and routing must stop (then the call
// object may be gone: the dialling leg moved to another call). Only for an
// extension caller whose number passed the code test of routing.
bool cobj_dial_feature_code(int cobj, int primary_leg, int caller, int domain, const str& number);

// True when the number begins with a non-empty one of the domain's feature
// codes handed to the star-code handler (byte-wise, case-sensitive).
bool is_star_code(int domain, const str& number);

// True when both legs' call objects exist and belong to the same domain.
bool legs_in_same_domain(int leg, int other);
