// Stand-in for the product's utility, with the two verbs the patcher uses:
//   ZenthraUtil.exe listbuilds FILE
//       writes the installation's builds into FILE, each followed by a comma. The builds come from
//       "builds.txt" beside this program (one build a line, first candidate first), which every
//       build of the installation carries.
//   ZenthraUtil.exe repairdatabase patcher
//       prints a few lines over a few seconds, as a database rebuild does, and exits 0.
//       ZENTHRAUTIL_STEP_MS sets the pause between lines (default 500).
// Exit codes: 0 done, 1 builds.txt unreadable or FILE unwritable, 64 wrong arguments.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string OwnDirectory()
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

int ListBuilds(const char* listFile)
{
    std::ifstream in(OwnDirectory() + "/builds.txt");
    if (!in) {
        std::fputs("ZenthraUtil.exe: builds.txt is missing\n", stderr);
        return 1;
    }
    std::string builds;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            builds += line + ",";
    }
    std::ofstream out(listFile, std::ios::binary | std::ios::trunc);
    out << builds;
    out.close();
    if (!out) {
        std::fprintf(stderr, "ZenthraUtil.exe: cannot write %s\n", listFile);
        return 1;
    }
    return 0;
}

int RepairDatabase()
{
    static const char* const kLines[] = {
        "ZenthraUtil 3.2 - asset database maintenance\n",
        "Scanning content folders...\n",
        "Indexing assets: 25%\n",
        "Indexing assets: 50%\n",
        "Indexing assets: 75%\n",
        "Indexing assets: 100%\n",
        "Writing asset database... done.\n",
    };
    const char* step = std::getenv("ZENTHRAUTIL_STEP_MS");
    const long pause = step != nullptr ? std::strtol(step, nullptr, 10) : 500;
    for (const char* line : kLines) {
        std::fputs(line, stdout);
        std::fflush(stdout);
        if (pause > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "listbuilds") == 0)
        return ListBuilds(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "repairdatabase") == 0 && std::strcmp(argv[2], "patcher") == 0)
        return RepairDatabase();
    std::fputs("usage: ZenthraUtil.exe listbuilds FILE | repairdatabase patcher\n", stderr);
    return 64;
}
