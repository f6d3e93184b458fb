#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace TestSupport {

namespace {

// 10000 ms bounds each single wait, not a whole Receive.
constexpr int WAIT_MS = 10000;

bool WaitReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, WAIT_MS) == 1;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t BoundPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

} // namespace

LoopbackListener::LoopbackListener(bool listen)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(0);
    // Port 0 lets the kernel pick a free port; without `listen` the socket is bound but accepts no
    // connections. Any failure aborts the test process.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        (listen && ::listen(m_socket, 16) != 0))
        std::abort();
    m_port = BoundPort(m_socket);
}

LoopbackListener::~LoopbackListener()
{
    StopListening();
}

void LoopbackListener::StopListening()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

int LoopbackListener::Accept()
{
    if (m_socket < 0 || !WaitReadable(m_socket))
        return -1;
    const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    return connection;
}

bool LoopbackListener::Send(int connection, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send
        // continues from where it stopped.
        const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string LoopbackListener::Receive(int connection, size_t count)
{
    std::string bytes;
    char piece[65536];
    // May return fewer than `count` bytes when a wait times out, the peer closes, or recv fails.
    while (bytes.size() < count && WaitReadable(connection)) {
        const size_t want = count - bytes.size() < sizeof(piece) ? count - bytes.size() : sizeof(piece);
        const ssize_t n = ::recv(connection, piece, want, 0);
        if (n <= 0)
            break;
        bytes.append(piece, static_cast<size_t>(n));
    }
    return bytes;
}

int LoopbackListener::WaitForEnd(int connection)
{
    if (!WaitReadable(connection))
        return -1;
    char byte = 0;
    const ssize_t n = ::recv(connection, &byte, 1, 0);
    // Returns 0 for an orderly close, errno on an error such as a reset, and -1 on timeout or when
    // data arrived instead.
    if (n == 0)
        return 0;
    return n < 0 ? errno : -1;
}

void LoopbackListener::Close(int connection, bool reset)
{
    if (reset) {
        // Linger on with a zero timeout makes close send a reset.
        const linger value{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
    }
    ::close(connection);
}

} // namespace TestSupport
