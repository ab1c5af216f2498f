// An IVR node with a service URL posts IvrInput through the HTTP client's
// worker thread: the request a listening socket of the test receives.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../calls/routing_fixture.h"
#include "calls/call_ivr.h"
#include "provisioning/http_client.h"
#include "voice/ivr_node.h"

namespace {

using link_test::S;

// One connection accepted on the socket and read until the peer has sent
// the whole body (or 10 s pass); the text it sent.
std::string accept_request(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return "(no connection)";
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return "(accept failed)";
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd r{fd, POLLIN, 0};
        if (poll(&r, 1, 10000) != 1) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, (size_t)n);
        if (text.find("</env:Envelope>") != std::string::npos) break;
    }
    const char answer[] = "HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n";
    if (send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL) < 0) text += "(send failed)";
    close(fd);
    return text;
}

class ivr_service_test : public routing_fixture::routing_test_base {};

TEST_F(ivr_service_test, a_minus_result_posts_an_empty_output) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr*)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, (sockaddr*)&address, &length), 0);
    int port = ntohs(address.sin_port);

    int node = add_account(d, "700", "ivrnodes");
    int record = record_of(node);
    ivrnodes.set(record, str("match"), str("!^9$!-!"), false, false);
    ivrnodes.set(record, str("soap_uri"), str::format("http://127.0.0.1:%d/ivr/in", port), false, false);
    legs.set(primary, str("source"), str("192.0.2.7:5060"), false, false);
    cobj_set_ivr(call, node, str("ivrnode"));
    ivrnode(call, 0).start();
    sent();
    ivrnode(call, 0).on_dtmf(str("9"));
    std::string request = accept_request(listener);
    close(listener);
    EXPECT_EQ(request.rfind("POST /ivr/in HTTP/1.", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nSOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"), std::string::npos) << request;
    std::string head = "<sns:IVRInput><CallID>" + S(legs.get(primary, str("id"))) + "</CallID><Output></Output><From>";
    EXPECT_NE(request.find(head), std::string::npos) << request;
    EXPECT_NE(request.find("<To>&lt;sip:202@pbx.example&gt;</To><IpAdr>192.0.2.7:5060</IpAdr></sns:IVRInput>"),
              std::string::npos)
        << request;
    // Meanwhile the call stays in the node and keeps its input.
    EXPECT_EQ(S(cobjs.get(call, str("type"))), "ivrnode");
    EXPECT_EQ(S(cobjs.get(call, str("i1"))), "9");
    // The client thread files the answer (and arms its timer) under the
    // client's lock; waiting for it here, through that lock, keeps its
    // writes before the program's exit tears the timer queues down.
    for (int i = 0; i < 1000 && web_responses_size() == 0; i++) usleep(10000);
    EXPECT_EQ(web_responses_size(), 1);
}

}  // namespace
