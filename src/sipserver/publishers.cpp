#include "sipserver/publishers.h"

#include "sip/constants.h"
#include "sip/digest.h"
#include "sipserver/digest_challenge.h"
#include "sipserver/registrar.h"

std::map<str, publisher_record> publishers;

namespace {

// A record without a publication waits this long for one, then goes.
const int unused_record_seconds = 32;

void remove_publisher(const str& index) { publishers.erase(str(index)); }

void keep_for(publisher_record& record, const str& index, int seconds) {
    record.expiry.start(sip_thread_queue, rtimestamp::from_seconds(seconds), callback(remove_publisher, index));
}

}  // namespace

void complete_publish_with_password(const str& index, const str& user, const str& password) {
    publisher_record& record = publishers[index];
    record.held.user = user;
    record.held.password = password;
    sip_packet& request = record.held.request;
    if (request.first_token.empty() || challenge_publisher_request(record.held, request)) {
        keep_for(record, index, unused_record_seconds);
        return;
    }
    int expires = request.expires.to_int();
    if (expires <= 0) expires = 3600;
    sip_packet response(200, c_ok, request);
    send_registrar_message(response);
    keep_for(record, index, expires);
}
