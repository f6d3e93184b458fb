/*
 * Starts a private Xvfb through xvfb-run and runs helper programs against it for window tests.
 * Every child goes through SpawnWith, which merges extra variables into the inherited environment,
 * redirects standard input and output, and puts the child in a process group of its own. The
 * constructor spawns xvfb-run with a shell command that writes DISPLAY, XAUTHORITY and its own pid
 * to a file, then polls for that file. The destructor ends that command, then reaps the xvfb-run
 * group or kills it. Run, Screenshot and Pixels pass the recorded DISPLAY and XAUTHORITY to each
 * child; both are empty unless Available().
 */
#include "support/VirtualDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// environ is the process's own environment; the merge below reads it and never changes it.
extern char** environ;

namespace VexaTest {

namespace {

// Builds "NAME=value" strings in two steps: first every inherited entry whose name is not a key of
// extra, then each pair of extra. For example, with DISPLAY=:0 inherited and extra {DISPLAY:
// ":99"}, the result holds only DISPLAY=:99. An entry without '=' is compared as a whole.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (extra.count(name) == 0)
            merged.push_back(text);
    }
    for (const auto& [name, value] : extra)
        merged.push_back(name + "=" + value);
    return merged;
}

// Points into the strings' own buffers and ends with the null that posix_spawn needs. texts must
// stay alive and unchanged until the spawn call returns.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

pid_t SpawnWith(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
                const std::string& outputFile, int outputPipe)
{
    // The local copies give the pointer arrays mutable storage that lives to the end of this
    // function.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = MergedEnvironment(extra);
    std::vector<char*> argp = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so no child waits on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // With a pipe, standard output is the pipe and standard error is thrown away, so the caller
    // reads only output. Otherwise both go to the appended log, or to /dev/null when no file is
    // named.
    if (outputPipe >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputPipe, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        const std::string target = outputFile.empty() ? "/dev/null" : outputFile;
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // This comes after the open, so descriptor 2 becomes a copy of the new descriptor 1 and
        // both share one file offset.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child the leader of a new group whose id is its own pid. The
    // destructor's kill(-m_runner) relies on this to reach Xvfb and the sleep as well.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // posix_spawnp searches PATH for argp[0]; any failure is reported as -1.
    if (posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

} // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
            const std::string& logFile)
{
    return SpawnWith(argv, extra, logFile, -1);
}

// Polls with WNOHANG every 20 ms. A result of 0 means the child is still running; a negative
// result, such as for a pid that is not a child, returns false at once. With seconds = 30 that is
// at most about 1500 polls.
bool WaitForExit(pid_t pid, double seconds, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Splits PATH at ':' and asks access() for execute permission on directory/name in each part. When
// PATH is unset it falls back to /usr/bin:/bin.
bool VirtualDisplay::HaveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        if (access((directory + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

VirtualDisplay::VirtualDisplay()
{
    // Each early return leaves m_display empty, so Available() is false and Problem() holds the
    // reason.
    if (!HaveProgram("xvfb-run")) {
        m_problem = "xvfb-run is not installed (package xvfb)";
        return;
    }
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created directory's
    // name.
    char pattern[] = "/tmp/vexa-display-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        m_problem = "cannot make a temporary directory";
        return;
    }
    m_directory = pattern;
    const std::string infoFile = m_directory + "/display";
    // The command writes what xvfb-run gave it, then becomes a sleep that keeps the display up
    // until the destructor ends it; xvfb-run then stops Xvfb and removes its authority file.
    const std::string script = "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" $$ > " + infoFile +
                               ".tmp && mv " + infoFile + ".tmp " + infoFile + " && exec sleep 100000";
    // -a lets xvfb-run choose a free display number. The -s string goes to Xvfb: one 1280x1024
    // screen at 24-bit depth, with no TCP listening. Output from xvfb-run and its command is
    // appended to xvfb.log.
    m_runner = Spawn({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", "sh", "-c", script}, {},
                     m_directory + "/xvfb.log");
    if (m_runner < 0) {
        m_problem = "cannot start xvfb-run";
        return;
    }
    // Up to 3000 polls 10 ms apart, about 30 s. The script writes a .tmp file and renames it, so
    // the file appears whole and three lines read means the display is ready.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(infoFile);
        std::string display, authority, placeholder;
        if (in && std::getline(in, display) && std::getline(in, authority) && std::getline(in, placeholder)) {
            m_display = display;
            m_authority = authority;
            // $$ is the shell's pid, which exec keeps for sleep, so this is the pid of the sleep.
            m_placeholder = static_cast<pid_t>(std::atoi(placeholder.c_str()));
            return;
        }
        int status = 0;
        // A runner that ended early is reaped here and set to -1, which keeps the destructor from
        // waiting on it.
        if (waitpid(m_runner, &status, WNOHANG) == m_runner) {
            m_runner = -1;
            m_problem = "xvfb-run ended before the display was up (see " + m_directory + "/xvfb.log)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a timeout, m_runner is still set and m_placeholder is -1, so the destructor waits its
    // full 30 s before killing the group.
    m_problem = "the virtual display did not come up";
}

VirtualDisplay::~VirtualDisplay()
{
    // Ending the sleep lets xvfb-run finish normally and stop its Xvfb.
    if (m_placeholder > 0)
        kill(m_placeholder, SIGTERM);
    if (m_runner > 0) {
        int status = 0;
        // If xvfb-run does not end within 30 s, SIGKILL goes to its whole process group and the
        // blocking waitpid reaps it.
        if (!WaitForExit(m_runner, 30, status)) {
            kill(-m_runner, SIGKILL);
            waitpid(m_runner, &status, 0);
        }
    }
}

std::map<std::string, std::string> VirtualDisplay::Environment() const
{
    // Each child gets these as extra, replacing any DISPLAY or XAUTHORITY inherited from the
    // test's environment.
    return {{"DISPLAY", m_display}, {"XAUTHORITY", m_authority}};
}

int VirtualDisplay::Run(const std::vector<std::string>& argv, std::string* output) const
{
    int pipeEnds[2] = {-1, -1};
    // The pipe exists only when output is wanted; without it, the child's output and errors go to
    // /dev/null.
    if (output != nullptr && pipe(pipeEnds) != 0)
        return -1;
    const pid_t pid = SpawnWith(argv, Environment(), std::string(), output != nullptr ? pipeEnds[1] : -1);
    if (output != nullptr) {
        // The parent closes its write end so that read reports end of file once the child has
        // exited. All output is drained before waitpid, so a child that fills the pipe cannot
        // block forever.
        close(pipeEnds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
            output->append(buffer, static_cast<size_t>(n));
        close(pipeEnds[0]);
    }
    // On a failed spawn the write end is already closed, so the read loop above ends at once and
    // -1 is returned here.
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool VirtualDisplay::Screenshot(const std::string& path, int x, int y, int width, int height) const
{
    // Builds ImageMagick crop geometry WIDTHxHEIGHT+X+Y. For x 10, y 20, width 100 and height 50
    // it is "100x50+10+20". +repage drops the crop's offset from the saved image.
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    return Run({"import", "-window", "root", "-crop", geometry, "+repage", path}) == 0;
}

std::vector<unsigned char> VirtualDisplay::Pixels(int x, int y, int width, int height) const
{
    // A binary PPM ("P6", width, height, 255, then the pixels) on standard output.
    std::string ppm;
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    // -depth 8 makes the maximum value 255, and ppm:- writes the image to standard output, which
    // Run collects.
    if (Run({"import", "-window", "root", "-crop", geometry, "+repage", "-depth", "8", "ppm:-"}, &ppm) != 0)
        return {};
    std::istringstream header(ppm);
    std::string magic;
    int w = 0, h = 0, maximum = 0;
    header >> magic >> w >> h >> maximum;
    // tellg stands just after the maximum value, and the format puts one whitespace byte there
    // before the pixels.
    const auto start = static_cast<size_t>(header.tellg()) + 1; // one blank after the maximum
    // Three bytes a pixel, so width 4 and height 2 give 24 bytes.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    // The header's size must equal the request. A crop clipped at the screen's edge therefore
    // gives an empty result instead of misread rows.
    if (!header || magic != "P6" || w != width || h != height || maximum != 255 || ppm.size() < start + size)
        return {};
    return std::vector<unsigned char>(ppm.begin() + static_cast<std::ptrdiff_t>(start),
                                      ppm.begin() + static_cast<std::ptrdiff_t>(start + size));
}

} // namespace VexaTest
