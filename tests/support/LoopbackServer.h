// Loopback servers for tests of the transfer client and of download mode: an HTTP/HTTPS server
// (loopback_http.py, Python's standard library) and an FTP server (loopback_ftp.py, pyftpdlib), each
// a child process on 127.0.0.1 at an ephemeral port, started by the constructor and stopped by the
// destructor. Faults are switched on with the scripts' options (see their docstrings):
//
//   LoopbackServer http(LoopbackServer::HTTP, root, {"--drop-after", "1000", "--no-range"});
//   DownloadURL(http.URL("archive.zip"), buffer, 0, nullptr);
//   EXPECT_THAT(http.RequestLog(), ...);   // "GET /archive.zip range=bytes=1000- agent=Vexa pragma=-"
//
// HTTP options: --status CODE, --status-count N, --drop-after N, --drop-count N, --stall-after N,
// --no-range, --no-length. FTP options: --user U --password P, --drop-after N, --drop-count N, --no-rest.
// HTTPS: pass TestCertificateAuthority::ServerOptions() and point CURL_CA_BUNDLE at its CAFile().
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

class LoopbackServer
{
public:
    enum Kind { HTTP, HTTPS, FTP };

    // Serves the files under root. Throws std::runtime_error when the server does not start (its
    // port is not printed within 20 seconds).
    LoopbackServer(Kind kind, const std::string& root, const std::vector<std::string>& options = {});
    // Terminates the server and waits for it.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT/" (or https://, ftp://) followed by path.
    std::string URL(const std::string& path) const;
    // The requests received so far: HTTP "METHOD PATH range=R agent=A pragma=P" lines, FTP the
    // command lines ("PASS ***" for the password), oldest first.
    std::vector<std::string> RequestLog() const;

private:
    Kind m_kind;
    int m_pid = -1;
    int m_port = 0;
    std::string m_logPath;
};

// A certificate authority made for one test with the openssl tool, and a server certificate it
// signed for 127.0.0.1 and localhost. Files live in a private temporary folder removed at the end.
class TestCertificateAuthority
{
public:
    // Throws std::runtime_error when openssl fails.
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& CAFile() const { return m_caFile; }
    // {"--cert", server certificate, "--key", its key} for LoopbackServer(HTTPS, ...).
    std::vector<std::string> ServerOptions() const;

private:
    std::string m_folder;
    std::string m_caFile;
};

// Sets an environment variable for the life of the object and restores the old value afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const std::string& name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_hadValue = false;
    std::string m_oldValue;
};

} // namespace TestSupport
