#include "config/service_events.h"

constinit listeners<void(int)> park_orbit_changed;
