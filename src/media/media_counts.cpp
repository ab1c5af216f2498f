/*
 * Answers from the size of the Call-ID map itself, so no separate counter needs keeping.
 */
#include "media/media_counts.h"

#include "media/call_port_map.h"

int count_call_port_index() { return (int)call_port_map.size(); }
