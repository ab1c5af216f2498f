// Pass-through streams: where a stream's datagrams go, and following a
// sender that moved.
#include "core/log.h"
#include "media/call_port.h"

bool passthrough_stream::has_destination() const {
    if (destination.port == 0) return false;
    for (int i = 0; i < destination.address.length(); i++)
        if (destination.address.at(i) != 0) return true;
    return false;
}

void call_port::set_passthrough_destination(passthrough_stream& stream, const ip_address& address, bool force) {
    if (!force && stream.has_destination()) return;
    if (log_enabled(LOG_MEDIA, 8))
        write_log(LOG_MEDIA, 8, str::format("Passthrough: Setting destination to %s", address_to_text(address)),
                  str::null);
    stream.destination = address;
    stream.socket.set_destination(address);
}

void call_port::check_passthrough_source(passthrough_stream& stream, const ip_address& source) {
    rtimestamp now = rtimestamp::now();
    // A second sender that interleaves with the known one within 100 ms
    // never takes the stream over; one that follows a pause does.
    if (source != stream.destination &&
        (stream.last_packet_time == rtimestamp() || now - stream.last_packet_time > rtimestamp::from_ms(100))) {
        if (log_enabled(LOG_MEDIA, 5)) write_log(LOG_MEDIA, 5, str("Passthrough: Changing destination"), str::null);
        set_passthrough_destination(stream, source, true);
    }
    stream.last_packet_time = now;
}
