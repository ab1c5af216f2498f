// What the process frame needs of the SIP server: its thread bodies, its
// ports, the black and white lists, the DNS sockets, the CPU load of the
// media thread and the sizes for the status dump (server_threads.cpp and the
// files that own each).
#pragma once

#include "core/str.h"
#include "core/udp.h"
// The SIP network thread, the sip_thread_queue worker and the DNS sockets;
// the SIP ports; the black and white lists with the failure counts.
#include "sipserver/access_list.h"
// The media thread and its CPU load figure.
#include "sipserver/media_thread.h"
#include "sipserver/pending_packet.h"
#include "sipserver/sip_network.h"
#include "sipserver/sip_ports.h"

int sip_connections_size();
int reg_ins_size();
int ipadr2regs_size();
int sip_connection_objects_size();
int srvtrunks_size();
int publishers_size();
