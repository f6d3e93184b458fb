// Cost of the completion-port socket layer: receiving 256 MiB from a loopback sender thread
//   VexaDataBufferTCP::ReadData in chunks   vs   a blocking recv loop on a plain socket,
// with the same chunk sizes (4 KiB: the size of one record field read, 128 KiB: CopyData's chunk).
// Each ReadData is one round trip through the worker thread; the figure to watch is the bytes per
// second of the two at the same chunk size.
#include "net/VexaDataBufferTCP.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t TOTAL = 256ull << 20;

// A loopback listener whose one connection gets TOTAL bytes from a sender thread.
class Sender
{
public:
    Sender()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_listener, 1) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int connection = accept(m_listener, nullptr, nullptr);
            std::vector<char> block(1 << 20, 'x');
            for (uint64_t sent = 0; connection >= 0 && sent < TOTAL;) {
                const ssize_t n = send(connection, block.data(), block.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<uint64_t>(n);
            }
            close(connection);
        });
    }
    ~Sender()
    {
        m_thread.join();
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

void BM_VexaDataBufferTCPRead(benchmark::State& state)
{
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    std::vector<char> buffer(chunk);
    for (auto _ : state) {
        Sender sender;
        VexaDataBufferTCP connection;
        if (connection.Connect(IPv4Address(0x7F000001, sender.Port())) != VEXARESULT_OK)
            std::abort();
        for (uint64_t got = 0; got < TOTAL; got += chunk) {
            if (connection.ReadData(buffer.data(), chunk) != VEXARESULT_OK)
                std::abort();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void BM_PlainRecv(benchmark::State& state)
{
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    for (auto _ : state) {
        Sender sender;
        const int connection = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(sender.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            std::abort();
        for (uint64_t got = 0; got < TOTAL; got += chunk) {
            // Exactly `chunk` bytes, as ReadData delivers them.
            for (size_t have = 0; have < chunk;) {
                const ssize_t n = recv(connection, buffer.data() + have, chunk - have, 0);
                if (n <= 0)
                    std::abort();
                have += static_cast<size_t>(n);
            }
        }
        close(connection);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

BENCHMARK(BM_VexaDataBufferTCPRead)->Arg(4096)->Arg(131072)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRecv)->Arg(4096)->Arg(131072)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
