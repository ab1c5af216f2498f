/* One NTP flood client for bench/ntp_server_bench.sh: keeps WINDOW client
 * requests (48 bytes, version 4, mode 3) outstanding toward ADDRESS:PORT for
 * SECONDS, sends a new one for each answer (and refills the window after
 * 20 ms of silence), and prints the answers a second that were server
 * replies (mode 4) carrying the originate time of one of its requests.
 * Usage: ntp_flood ADDRESS PORT SECONDS [WINDOW] */
#include <arpa/inet.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: ntp_flood ADDRESS PORT SECONDS [WINDOW]\n");
        return 2;
    }
    int window = argc > 4 ? atoi(argv[4]) : 32;
    double seconds = atof(argv[3]);
    struct sockaddr_storage to;
    socklen_t to_len;
    memset(&to, 0, sizeof to);
    struct sockaddr_in* a4 = (struct sockaddr_in*)&to;
    struct sockaddr_in6* a6 = (struct sockaddr_in6*)&to;
    if (inet_pton(AF_INET, argv[1], &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(atoi(argv[2]));
        to_len = sizeof *a4;
    } else if (inet_pton(AF_INET6, argv[1], &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(atoi(argv[2]));
        to_len = sizeof *a6;
    } else {
        fprintf(stderr, "not an address: %s\n", argv[1]);
        return 2;
    }
    int fd = socket(to.ss_family, SOCK_DGRAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&to, to_len) != 0) {
        perror("socket");
        return 2;
    }
    unsigned char req[48];
    uint64_t serial = 1, answers = 0, sent = 0;
    double start = now(), end = start + seconds;
    for (int i = 0; i < window; i++, serial++) {
        memset(req, 0, sizeof req);
        req[0] = 0x23;
        memcpy(req + 40, &serial, 8);
        if (send(fd, req, 48, 0) == 48) sent++;
    }
    unsigned char buf[2048];
    while (now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, 20);
        if (n == 0) {
            /* Answers lost: refill the window. */
            for (int i = 0; i < window; i++, serial++) {
                memset(req, 0, sizeof req);
                req[0] = 0x23;
                memcpy(req + 40, &serial, 8);
                if (send(fd, req, 48, 0) == 48) sent++;
            }
            continue;
        }
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r == 48 && (buf[0] & 7) == 4) {
            uint64_t orig;
            memcpy(&orig, buf + 24, 8);
            if (orig >= 1 && orig < serial) answers++;
        }
        memset(req, 0, sizeof req);
        req[0] = 0x23;
        memcpy(req + 40, &serial, 8);
        serial++;
        if (send(fd, req, 48, 0) == 48) sent++;
    }
    double took = now() - start;
    printf("%.0f answers/s (%llu answers, %llu requests in %.1f s)\n", answers / took, (unsigned long long)answers,
           (unsigned long long)sent, took);
    return answers > 0 ? 0 : 1;
}
