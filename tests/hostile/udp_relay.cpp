/*
 * Relays datagrams on one thread from construction to destruction. The first sender on front_
 * becomes the client, and others are ignored. Its datagrams leave through back_; answers return
 * through front_, followed by what extra_ makes of them.
 */
#include "udp_relay.h"

UdpRelay::UdpRelay(uint16_t server_port, Extra extra)
    : server_port_(server_port), extra_(std::move(extra)) {
    // Started last, when the members that Run reads are set.
    thread_ = std::thread([this] { Run(); });
}

UdpRelay::~UdpRelay() {
    // Run checks this once a round, so join waits for the current round.
    stop_ = true;
    thread_.join();
}

void UdpRelay::Run() {
    // The server answers from a transfer port of its own; requests go to its request port.
    uint16_t server_port = server_port_;
    while (!stop_) {
        if (auto d = front_.Receive(2)) {
            if (client_port_ == 0) {
                client_port_ = d->from_port;
            }
            if (d->from_port == client_port_) {
                back_.SendTo(d->bytes, kLoopback, server_port);
            }
        }
        if (auto d = back_.Receive(2)) {
            server_port = d->from_port;
            if (client_port_ != 0) {
                front_.SendTo(d->bytes, kLoopback, client_port_);
                ++forwarded_;
                for (const Bytes& extra : extra_(d->bytes)) {
                    front_.SendTo(extra, kLoopback, client_port_);
                    ++extras_sent_;
                }
            }
        }
    }
}
