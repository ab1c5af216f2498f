// What the send path asks of T.38. Runs on the media thread under
// srv_run_mutex.
#pragma once

class call_port;

// One packet interval of a leg in T.38: true when the leg's T.38 state is
// active (its UDPTL packet of the interval went out and nothing else is
// sent), false otherwise.
bool t38_send_interval(call_port& leg);
