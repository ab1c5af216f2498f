/*
 * Defines the published map that holds the plug-and-play file entries.
 */
#include "provisioning/pnp_entries.h"

published<pnp_entry_map> pnp_entries;
