#include "net/ParseURL.h"

#include <gtest/gtest.h>

using namespace VexaUtil;

namespace {

struct SplitCase
{
    const char* url;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* user;
    const char* password;
    const char* path;
    VEXARESULT result;
};

// Splitting is always at the first delimiter, so an "@" anywhere after the scheme starts the host.
const SplitCase kSplitCases[] = {
    {"http://patch.example.com/dir/patches.txt", "http", "patch.example.com", 0, "", "", "dir/patches.txt", 0},
    {"ftp://bob:s3cret@files.example.com:2121/pub/p40761.dat", "ftp", "files.example.com", 2121, "bob", "s3cret",
     "pub/p40761.dat", 0},
    {"HTTPS://Mirror.Example.com:8443/a/b?x=1&y=2", "https", "Mirror.Example.com", 8443, "", "", "a/b?x=1&y=2", 0},
    {"patch.example.com", "", "patch.example.com", 0, "", "", "", 0},
    {"ftp.example.com/p.dat", "", "ftp.example.com", 0, "", "", "p.dat", 0},
    {"http://anna@host/", "http", "host", 0, "anna", "", "", 0},
    {"http://host/path@other/x", "http", "other", 0, "host/path", "", "x", 0},
    {"http://user:pa:ss@host/x", "http", "host", 0, "user", "pa:ss", "x", 0},
    {"http://host:abc/x", "http", "host", 0, "", "", "x", 0},
    {"http://host:/x", "http", "host", 0, "", "", "x", 0},
    {"http://host:80x/x", "http", "host", 0, "", "", "x", 0},
    {"http://host:99999999999/x", "http", "host", 0, "", "", "x", 0},
    {"http://:secret@host/x", "http", "host", 0, "", "secret", "x", VEXARESULT_INVALID_ARGUMENT},
    {"http:///patches.txt", "http", "", 0, "", "", "patches.txt", VEXARESULT_INVALID_ARGUMENT},
    {"", "", "", 0, "", "", "", VEXARESULT_INVALID_ARGUMENT},
    {"gopher://host:70/1", "gopher", "host", 70, "", "", "1", 0},
};

TEST(ParseURL, SplitsAtTheFirstDelimiterOfEachPart)
{
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.url);
        std::string scheme = "old", host = "old", user = "old", password = "old", path = "old";
        int32_t port = -1;
        EXPECT_EQ(ParseURL(c.url, scheme, host, port, user, password, path), c.result);
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(path, c.path);
    }
}

TEST(ParseURL, DefaultsGoByPortThenByHostThenToHttp)
{
    struct Case
    {
        const char* scheme;
        const char* host;
        int32_t port;
        const char* expected;
    };
    const Case cases[] = {
        {"", "ftp.example.com", 0, "ftp"},     {"", "FTPmirror", 8021, "ftp"},
        {"", "https-only.example", 0, "https"}, {"", "HTTPmirror", 0, "http"},
        {"", "example.com", 21, "ftp"},        {"", "example.com", 80, "http"},
        {"", "ftp.example.com", 80, "http"},   {"", "example.com", 443, "https"},
        {"", "example.com", 8080, "http"},     {"gopher", "ftp.example.com", 21, "gopher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        EXPECT_EQ(DefaultScheme(c.scheme, c.host, c.port), c.expected);
    }
    EXPECT_EQ(DefaultPort("http", 0), 80);
    EXPECT_EQ(DefaultPort("https", 0), 443);
    EXPECT_EQ(DefaultPort("ftp", 0), 21);
    EXPECT_EQ(DefaultPort("ftp", 2121), 2121);
    EXPECT_EQ(DefaultPort("gopher", 0), 0);
}

} // namespace
