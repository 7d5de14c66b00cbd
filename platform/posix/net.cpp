// POSIX backend: the reachability test. A host answers when its name resolves and it is this
// machine, or when one of the TCP ports a station usually serves accepts a connection or refuses
// it: a refusal comes from the host itself, so it is up. All ports are tried at once, so a host
// that is down costs one wait, not one per port. Nothing is sent on a connection.
#include "sys.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "host_names.h"
#include <vector>

namespace plat {
namespace {

using posix::gate;
using posix::record_errno;
using posix::record_error;

constexpr uint16_t kPorts[] = {445, 139, 135, 22, 80};
constexpr size_t kMaxAddresses = 4;


void set_port(sockaddr_storage* addr, uint16_t port) {
    if (addr->ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(addr)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6*>(addr)->sin6_port = htons(port);
}

// An address is this machine's when it is a loopback address or a socket can be bound to it.
bool is_local_address(const addrinfo* ai) {
    if (ai->ai_family == AF_INET &&
        (ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr) >> 24) == 127)
        return true;
    if (ai->ai_family == AF_INET6 &&
        IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr))
        return true;
    int s = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_storage any{};
    std::memcpy(&any, ai->ai_addr, ai->ai_addrlen);
    set_port(&any, 0);
    bool local = ::bind(s, reinterpret_cast<sockaddr*>(&any), ai->ai_addrlen) == 0;
    ::close(s);
    return local;
}

bool answer_means_up(int error) { return error == 0 || error == ECONNREFUSED; }

// Starts non-blocking connects to the usual ports of `ai`; true when one already answered.
bool start_connects(const addrinfo* ai, std::vector<pollfd>* pending) {
    for (uint16_t port : kPorts) {
        sockaddr_storage to{};
        std::memcpy(&to, ai->ai_addr, ai->ai_addrlen);
        set_port(&to, port);
        int s = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) continue;
        if (::connect(s, reinterpret_cast<sockaddr*>(&to), ai->ai_addrlen) == 0 || answer_means_up(errno)) {
            ::close(s);
            return true;
        }
        if (errno != EINPROGRESS) {
            ::close(s);
            continue;
        }
        pending->push_back({s, POLLOUT, 0});
    }
    return false;
}

// Waits up to `timeout_ms` for one of the pending connects to be accepted or refused.
bool wait_for_answer(std::vector<pollfd>* pending, uint32_t timeout_ms) {
    const uint64_t start = tick_ms();
    size_t open = pending->size();
    while (open > 0) {
        uint64_t waited = tick_ms() - start;
        if (waited >= timeout_ms) return false;
        int n = ::poll(pending->data(), pending->size(), static_cast<int>(timeout_ms - waited));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (pollfd& p : *pending) {
            if (p.fd < 0 || p.revents == 0) continue;
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (answer_means_up(error)) return true;
            ::close(p.fd);
            p.fd = -1;  // poll skips it from now on
            --open;
        }
    }
    return false;
}

}  // namespace

bool host_reachable(const char* host, uint32_t timeout_ms, bool* answered) {
    if (!host || !answered) {
        record_error(kErrInvalidParameter);
        return false;
    }
    *answered = false;
    if (shared::answered_locally(host, answered)) return true;

    if (!gate()) {
        record_errno();
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host, nullptr, &hints, &list);
    if (rc == EAI_MEMORY) {
        record_error(kErrNotEnoughMemory, ENOMEM);
        return false;
    }
    if (rc != 0) return true;  // the name is unknown: the test ran and nobody answered

    std::vector<pollfd> pending;
    bool up = false;
    size_t used = 0;
    for (addrinfo* ai = list; ai && !up && used < kMaxAddresses; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        ++used;
        up = is_local_address(ai) || start_connects(ai, &pending);
    }
    ::freeaddrinfo(list);
    if (!up) up = wait_for_answer(&pending, timeout_ms);
    for (const pollfd& p : pending)
        if (p.fd >= 0) ::close(p.fd);
    *answered = up;
    return true;
}

}  // namespace plat
