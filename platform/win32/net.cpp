// Win32 backend: the reachability test. A host answers when its name resolves and it is this
// machine, or when one of the TCP ports a station usually serves accepts a connection or refuses
// it: a refusal comes from the host itself, so it is up. All ports are tried at once, so a host
// that is down costs one wait, not one per port. Nothing is sent on a connection.
// Windows itself retries a refused connect for about a second before it reports it, so a host
// whose usual ports are all closed may need the whole wait; Windows hosts keep 135 and 445 open.
#include "handles.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "host_names.h"
#include <string>
#include <vector>

namespace plat {
namespace {

using win32::gate;
using win32::record_error;

constexpr uint16_t kPorts[] = {445, 139, 135, 22, 80};
constexpr size_t kMaxAddresses = 4;

// Winsock once per process, kept up until the process ends (WSACleanup at exit would race
// with other libraries' sockets).
bool winsock_ready() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) record_error(static_cast<uint32_t>(started));
    return started == 0;
}


// An address is this machine's when a socket can be bound to it.
bool is_local_address(const sockaddr* addr, int len) {
    if (addr->sa_family == AF_INET &&
        (ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr) >> 24) == 127)
        return true;
    SOCKET s = socket(addr->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_storage any{};
    std::memcpy(&any, addr, static_cast<size_t>(len));
    if (any.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&any)->sin_port = 0;
    if (any.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&any)->sin6_port = 0;
    bool local = bind(s, reinterpret_cast<sockaddr*>(&any), len) == 0;
    closesocket(s);
    return local;
}

bool answer_means_up(int error) { return error == 0 || error == WSAECONNREFUSED; }

}  // namespace

bool host_reachable(const char* host, uint32_t timeout_ms, bool* answered) {
    if (!host || !answered) {
        record_error(kErrInvalidParameter);
        return false;
    }
    *answered = false;
    if (shared::answered_locally(host, answered)) return true;
    if (!winsock_ready()) return false;

    if (!gate()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) return true;  // unknown name: no answer

    std::vector<SOCKET> pending;
    bool up = false;
    size_t used = 0;
    for (addrinfo* ai = list; ai && !up && used < kMaxAddresses; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        ++used;
        if (is_local_address(ai->ai_addr, static_cast<int>(ai->ai_addrlen))) {
            up = true;
            break;
        }
        for (uint16_t port : kPorts) {
            sockaddr_storage to{};
            std::memcpy(&to, ai->ai_addr, ai->ai_addrlen);
            if (to.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(port);
            else reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = htons(port);
            SOCKET s = socket(ai->ai_family, SOCK_STREAM, IPPROTO_TCP);
            if (s == INVALID_SOCKET) continue;
            u_long nonblocking = 1;
            ioctlsocket(s, FIONBIO, &nonblocking);
            if (connect(s, reinterpret_cast<sockaddr*>(&to), static_cast<int>(ai->ai_addrlen)) == 0 ||
                WSAGetLastError() == WSAECONNREFUSED) {
                closesocket(s);
                up = true;
                break;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                closesocket(s);
                continue;
            }
            pending.push_back(s);
        }
    }
    freeaddrinfo(list);

    const uint64_t start = tick_ms();
    while (!up && !pending.empty()) {
        uint64_t waited = tick_ms() - start;
        if (waited >= timeout_ms) break;
        uint64_t left = timeout_ms - waited;
        // A failed connect shows in the exception set on Windows, a finished one in the write set.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        for (SOCKET s : pending) {
            FD_SET(s, &writable);
            FD_SET(s, &failed);
        }
        timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
        int n = select(0, nullptr, &writable, &failed, &tv);
        if (n <= 0) break;
        for (size_t i = 0; i < pending.size();) {
            SOCKET s = pending[i];
            if (!FD_ISSET(s, &writable) && !FD_ISSET(s, &failed)) {
                ++i;
                continue;
            }
            int error = 0;
            int len = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
            closesocket(s);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            if (answer_means_up(error)) {
                up = true;
                break;
            }
        }
    }
    for (SOCKET s : pending) closesocket(s);
    *answered = up;
    return true;
}

}  // namespace plat
