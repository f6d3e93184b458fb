/*
 * Runs the loopback test servers as Python child processes, makes short-lived test certificates
 * with the openssl tool, and swaps environment variables for a scope. The server constructor first
 * makes an empty request log. It then forks the script with its standard output on a pipe and
 * reads the port from the first line the script prints. While the server runs, RequestLog reads
 * that log back line by line; the destructor sends SIGTERM, reaps the child and deletes the log.
 * The certificate authority runs three openssl commands in a private folder, and ServerOptions
 * hands the resulting paths to an HTTPS server.
 */
#include "support/LoopbackServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// The Debian interpreter first: it has pyftpdlib (python3-pyftpdlib) whatever PATH puts first.
std::string Python()
{
    // When that path is not executable, the bare name makes execvp search PATH for python3.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Builds the null-terminated argv that execvp expects. The pointers point into `arguments`, so
// that vector must outlive the result and must not be resized in the meantime.
std::vector<char*> ArgumentVector(std::vector<std::string>& arguments)
{
    std::vector<char*> vector;
    for (std::string& argument : arguments)
        vector.push_back(argument.data());
    vector.push_back(nullptr);
    return vector;
}

// Runs a program with its output discarded; its exit code, or -1.
int RunQuietly(std::vector<std::string> arguments)
{
    std::vector<char*> argv = ArgumentVector(arguments);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    // In the child, standard output and error go to /dev/null; exit code 127 marks a program that
    // could not be executed, which the caller sees as a nonzero code.
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // Retries when a signal interrupts waitpid; a child ended by a signal yields -1, like a failed
    // fork.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakePrivateFolder()
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, so the
    // pattern string becomes the folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-loopback-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

} // namespace

LoopbackServer::LoopbackServer(Kind kind, const std::string& root, const std::vector<std::string>& options)
    : m_kind(kind)
{
    // The log is created empty under a unique name and closed at once; the script writes to it by
    // path, and RequestLog reopens it by path.
    std::string logPattern = (std::filesystem::temp_directory_path() / "vexa-loopback-log-XXXXXX").string();
    const int logFile = mkstemp(logPattern.data());
    if (logFile < 0)
        throw std::runtime_error("cannot make the request log");
    close(logFile);
    m_logPath = logPattern;

    // HTTP and HTTPS share one script; an HTTPS server differs only by the certificate options the
    // caller passes.
    const char* script = kind == FTP ? "loopback_ftp.py" : "loopback_http.py";
    std::vector<std::string> arguments{Python(), std::string(VEXA_SOURCE_DIR) + "/tests/support/" + script,
                                       "--root", root, "--log", m_logPath};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv = ArgumentVector(arguments);

    int portPipe[2];
    if (pipe(portPipe) != 0)
        throw std::runtime_error("cannot make a pipe");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot start the server");
    if (pid == 0) {
        // A test that dies takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The child's standard output becomes the pipe's write end, and both original descriptors
        // are closed so that only standard output keeps the pipe open.
        dup2(portPipe[1], 1);
        close(portPipe[0]);
        close(portPipe[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    m_pid = pid;
    // The parent drops its copy of the write end; otherwise read would never report end of file,
    // even after the child exits.
    close(portPipe[1]);

    // The first line of the server's output is its port.
    std::string line;
    // Polls in 200 ms steps until a line feed arrives, the 20 s deadline passes, or read reports
    // end of file or an error; a poll timeout or interruption just loops again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{portPipe[0], POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0)
            continue;
        char buffer[64];
        const ssize_t count = read(portPipe[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        line.append(buffer, static_cast<size_t>(count));
    }
    close(portPipe[0]);
    // atoi stops at the line feed, so "43127\n" gives 43127; an empty or non-numeric line gives 0,
    // which counts as a failure. Anything after the first line is ignored.
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) {
        // The child is killed and reaped and the log removed here, because a constructor that
        // throws never gets its destructor run.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        std::filesystem::remove(m_logPath);
        throw std::runtime_error(std::string("the loopback server did not start: ") + script);
    }
}

LoopbackServer::~LoopbackServer()
{
    if (m_pid > 0) {
        // SIGTERM, then a blocking wait that retries on EINTR, so the destructor returns only once
        // the script has exited.
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove(m_logPath, ignored);
}

std::string LoopbackServer::URL(const std::string& path) const
{
    const char* scheme = m_kind == FTP ? "ftp" : m_kind == HTTPS ? "https" : "http";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<std::string> LoopbackServer::RequestLog() const
{
    std::vector<std::string> lines;
    // The log is reopened on each call, so lines the server writes later appear in later calls; a
    // missing log gives an empty vector.
    std::ifstream log(m_logPath);
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

// The folder is made in the initializer, before any file name is built from it.
TestCertificateAuthority::TestCertificateAuthority() : m_folder(MakePrivateFolder())
{
    m_caFile = m_folder + "/ca.pem";
    const std::string caKey = m_folder + "/ca.key";
    const std::string request = m_folder + "/server.csr";
    const std::string extensions = m_folder + "/server.ext";
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
    // The three steps run in order, and && stops at the first failure. They make a self-signed CA
    // certificate with a P-256 key, then a signing request for a new server key, then the server
    // certificate signed by the CA with the extensions. -nodes leaves the keys unencrypted, so no
    // passphrase is needed to load them.
    const bool made =
        RunQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", caKey, "-out", m_caFile, "-days", "2", "-subj", "/CN=Vexa Test CA"}) == 0 &&
        RunQuietly({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", m_folder + "/server.key", "-out", request, "-subj", "/CN=127.0.0.1"}) == 0 &&
        RunQuietly({"openssl", "x509", "-req", "-in", request, "-CA", m_caFile, "-CAkey", caKey, "-CAcreateserial",
                    "-out", m_folder + "/server.pem", "-days", "2", "-extfile", extensions}) == 0;
    if (!made) {
        // The folder is removed here because a throwing constructor gets no destructor call.
        std::filesystem::remove_all(m_folder);
        throw std::runtime_error("openssl could not make the test certificates");
    }
}

TestCertificateAuthority::~TestCertificateAuthority()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::vector<std::string> TestCertificateAuthority::ServerOptions() const
{
    return {"--cert", m_folder + "/server.pem", "--key", m_folder + "/server.key"};
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value) : m_name(name)
{
    // The value getenv points to is copied into m_oldValue before setenv runs, since setenv may
    // invalidate that pointer.
    if (const char* old = std::getenv(name.c_str())) {
        m_hadValue = true;
        m_oldValue = old;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // A variable that existed is restored, even when its value was empty; one that did not exist
    // is removed again.
    if (m_hadValue)
        setenv(m_name.c_str(), m_oldValue.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

} // namespace TestSupport
