/*
 * Builds one configured TUN interface inside another network namespace and hands back its
 * descriptor. OpenTunInNamespace checks the name, switches namespace through InNamespace, creates
 * the device, then sets its addresses and flags over a short-lived socket. Failures go through
 * Fail, which reads errno, so errno must still hold the cause when it is called. Fd and
 * InNamespace undo their work on scope exit, also when an exception passes.
 */
#include "tun_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace netbed {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes a descriptor when the scope ends, whatever way it ends.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void SetAddress(int sock, const std::string& device, unsigned long request,
                const std::string& dotted, const char* what) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, device.c_str(), IFNAMSIZ - 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) {
        // inet_pton returns 0 for malformed text without setting errno, so a cause is set here for
        // Fail to report.
        errno = EINVAL;
        Fail(std::string(what) + " " + dotted);
    }
    std::memcpy(&ifr.ifr_addr, &address, sizeof address);
    if (ioctl(sock, request, &ifr) != 0) {
        Fail(std::string(what) + " " + dotted + " on " + device);
    }
}

void BringUp(int sock, const std::string& device) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, device.c_str(), IFNAMSIZ - 1);
    // The present flags are read first because SIOCSIFFLAGS replaces the whole set, and bits not
    // carried over would be cleared.
    if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) {
        Fail("reading the flags of " + device);
    }
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) {
        Fail("bringing up " + device);
    }
}

// Runs the body inside another network namespace and returns to the relay's own afterwards,
// so that the second device is made in its own namespace and not in the first one's.
class InNamespace {
public:
    // The way home is opened before the switch. If a later step throws, the destructor does not
    // run, but the thread has not moved yet and home_ closes itself.
    explicit InNamespace(const std::string& netns)
        : home_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        if (home_.get() < 0) {
            Fail("opening the relay's own network namespace");
        }
        Fd target(open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC));
        if (target.get() < 0) {
            Fail("opening network namespace " + netns);
        }
        if (setns(target.get(), CLONE_NEWNET) != 0) {
            Fail("entering network namespace " + netns);
        }
    }
    // The body runs before home_ is destroyed, so the descriptor is still open for setns.
    ~InNamespace() { setns(home_.get(), CLONE_NEWNET); }
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;

private:
    Fd home_;
};

}  // namespace

int OpenTunInNamespace(const std::string& netns, const std::string& device,
                       const std::string& local, const std::string& peer) {
    // IFNAMSIZ counts the terminating zero. With its value of 16, 15 characters fit; a longer name
    // would be cut by strncpy and no longer match.
    if (device.empty() || device.size() >= IFNAMSIZ) {
        errno = EINVAL;
        Fail("device name \"" + device + "\"");
    }
    InNamespace inside(netns);
    // The device belongs to the namespace that is current when it is opened.
    Fd tun(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (tun.get() < 0) {
        Fail("opening /dev/net/tun");
    }
    ifreq ifr{};
    // Bare IPv4 packets, no extra header: what netem would see on the wire.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, device.c_str(), IFNAMSIZ - 1);
    if (ioctl(tun.get(), TUNSETIFF, &ifr) != 0) {
        Fail("creating TUN device " + device + " in " + netns);
    }
    // Opened while still inside the namespace, since interface requests act on the namespace the
    // socket was created in.
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        Fail("opening a socket to configure " + device);
    }
    SetAddress(sock.get(), device, SIOCSIFADDR, local, "setting address");
    SetAddress(sock.get(), device, SIOCSIFNETMASK, "255.255.255.255", "setting netmask");
    SetAddress(sock.get(), device, SIOCSIFDSTADDR, peer, "setting peer address");
    BringUp(sock.get(), device);
    // Ownership passes to the caller only here; a throw before this closes the descriptor and the
    // device goes with it.
    return tun.release();
}

}  // namespace netbed
