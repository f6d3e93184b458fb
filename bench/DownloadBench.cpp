// Speed of the transfer client against the curl tool, in one run: a 1 GiB archive from a loopback
// HTTP server and from a loopback FTP server (the test servers of tests/support) into a file,
//   DownloadURL into a VexaDataBufferFile   vs   curl -s -o FILE URL
// The two sides run in alternating pairs; after the runs the median ratios of wall-clock time (and of
// CPU time: ours in-process, curl's as a child) are printed. The target is 1.1.
// Needs python3 with pyftpdlib and about 2 GiB under /tmp (or $BENCH_TMP); everything is removed.
// BENCH_DOWNLOAD_MIB=N uses an archive of N MiB instead (a quick check of the program itself).
#include "kernel/VexaDataBufferFile.h"
#include "net/DownloadURL.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace BenchTiming;

uint64_t ArchiveSize()
{
    const char* mib = std::getenv("BENCH_DOWNLOAD_MIB");
    const uint64_t size = mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024;
    return (size > 0 ? size : 1024) << 20;
}

// A loopback server script run as a child; its first output line is its port.
class Server
{
public:
    Server(const std::string& script, const std::string& root)
    {
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        const std::string path = std::string(VEXA_SOURCE_DIR) + "/tests/support/" + script;
        int out[2];
        if (pipe(out) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {python.c_str(), path.c_str(), "--root", root.c_str(), nullptr};
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        m_port = std::atoi(line.c_str());
        if (m_port <= 0)
            std::abort();
    }
    ~Server()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

struct Shared
{
    std::filesystem::path directory;
    std::string archive;
    std::string output;
    Shared()
    {
        const char* base = std::getenv("BENCH_TMP");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vexa-download-bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        directory = pattern;
        std::filesystem::create_directory(directory / "root");
        archive = (directory / "root" / "archive.zip").string();
        output = (directory / "out.zip").string();
        // Varied bytes; nothing on the way compresses, so their kind does not matter beyond that.
        std::ofstream file(archive, std::ios::binary);
        std::vector<uint32_t> block(1 << 18);
        uint32_t state = 2463534242u;
        for (uint64_t written = 0; written < ArchiveSize(); written += block.size() * 4) {
            for (uint32_t& word : block) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                word = state;
            }
            file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 4));
        }
    }
    ~Shared()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

Shared& Get()
{
    static Shared shared;
    return shared;
}

Times Ours(const std::string& url, const std::string& output)
{
    std::filesystem::remove(output);
    const double wall = Seconds(CLOCK_MONOTONIC);
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    {
        VexaDataBufferFile file(std::wstring(output.begin(), output.end()), ACCESS_MODE_CREATE);
        if (!file.IsOpen() || VexaUtil::DownloadURL(url, file, 0, nullptr) != VEXARESULT_OK)
            std::abort();
        // Closed like curl closes its file: no Flush, whose commit to disk (fdatasync) is the
        // patch job's choice, not part of the transfer.
    }
    return {Seconds(CLOCK_MONOTONIC) - wall, Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

Times Curl(const std::string& url, const std::string& output)
{
    std::filesystem::remove(output);
    const char* argv[] = {"curl", "-s", "-o", output.c_str(), url.c_str(), nullptr};
    const double wall = Seconds(CLOCK_MONOTONIC);
    pid_t child = -1;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        std::abort();
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double elapsed = Seconds(CLOCK_MONOTONIC) - wall;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return {elapsed, double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6};
}

struct Ratio
{
    std::string name;
    double wall;
    double cpu;
};
std::vector<Ratio> g_ratios;

void Compare(benchmark::State& state, const char* script, const char* scheme)
{
    Shared& shared = Get();
    Server server(script, (shared.directory / "root").string());
    const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(server.Port()) + "/archive.zip";
    std::vector<double> ours, theirs, wallRatio, cpuRatio;
    for (auto _ : state) {
        const Times own = Ours(url, shared.output);
        if (std::filesystem::file_size(shared.output) != ArchiveSize())
            std::abort();
        const Times curl = Curl(url, shared.output);
        ours.push_back(own.wall);
        theirs.push_back(curl.wall);
        wallRatio.push_back(own.wall / curl.wall);
        cpuRatio.push_back(own.cpu / curl.cpu);
        state.SetIterationTime(own.wall + curl.wall);
    }
    state.counters["ours_ms"] = Median(ours) * 1000;
    state.counters["curl_ms"] = Median(theirs) * 1000;
    state.counters["wall_ratio"] = Median(wallRatio);
    state.counters["cpu_ratio"] = Median(cpuRatio);
    g_ratios.push_back({std::string("DownloadURL ") + scheme + " / curl -o", Median(wallRatio), Median(cpuRatio)});
}

void BM_HttpDownloadVsCurl(benchmark::State& state)
{
    Compare(state, "loopback_http.py", "http");
}

void BM_FtpDownloadVsCurl(benchmark::State& state)
{
    Compare(state, "loopback_ftp.py", "ftp");
}

BENCHMARK(BM_HttpDownloadVsCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FtpDownloadVsCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const Ratio& ratio : g_ratios)
        std::printf("%-40s wall %.3f  cpu %.3f  (target 1.1)\n", ratio.name.c_str(), ratio.wall, ratio.cpu);
    benchmark::Shutdown();
    return 0;
}
