/*
 * Defines the two shared multicast socket lists, which start out empty.
 */
#include "media/multicast_ports.h"

std::vector<UDP> multicast_ports4;
std::vector<UDP> multicast_ports6;
