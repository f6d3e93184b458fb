/*
 * Checks the advice text for a failed write probe, and the message box built around it, for each
 * probe kind and for both root and an ordinary user. Each case sets VEXA_ROOT first, since the
 * expected text depends on it, then checks that every expected fragment appears in the advice,
 * that the box text contains the advice, and which caption and leading message each kind of user
 * gets. A default result yields empty advice.
 */
#include "patch/WriteAccessAdvice.h"

#include "kernel/Messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Probe = VexaPatch::WriteAccessResult::Probe;

// Substring test used for every fragment check.
bool Contains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// Each failed probe names its path and a remedy that fits who runs the patcher: a user is offered root
// among the remedies, root never is, nor is root told to log in with more rights.
TEST(WriteAccessAdvice, NamesThePathAndTheRemedy)
{
    struct Case
    {
        const char* name;
        const char* root; // VEXA_ROOT, or null for unset
        // The failed probe: which check, the path it used and the errno it got.
        VexaPatch::WriteAccessResult result;
        // Whether the patcher runs as root.
        bool administrator;
        // Fragments that must each appear in the advice, in any order.
        std::vector<std::wstring> expected;
    };
    const std::vector<Case> cases = {
        {"root shell without VEXA_ROOT",
         nullptr,
         {Probe::Registry, L"/var/lib/moxen/system.reg", ENOENT},
         true,
         {L"/var/lib/moxen does not exist", L"VEXA_ROOT is not set", L"Set VEXA_ROOT"}},
        {"user, platform root named but missing",
         "/srv/z\u00e9nthra-root",
         {Probe::Registry, L"/srv/z\u00e9nthra-root/system.reg", ENOENT},
         false,
         {L"/srv/z\u00e9nthra-root does not exist", L"Set VEXA_ROOT", L"as root"}},
        {"user, registry file not writable",
         "/srv/root",
         {Probe::Registry, L"/srv/root/system.reg", EACCES},
         false,
         {L"/srv/root/system.reg cannot be written (Permission denied)", L"Run the patcher as root",
          L"write access to /srv/root"}},
        {"root, registry on a read-only file system",
         "/srv/root",
         {Probe::Registry, L"/srv/root/system.reg", EROFS},
         true,
         {L"/srv/root/system.reg cannot be written (Read-only file system)", L"Make /srv/root writable"}},
        {"temporary folder",
         "/srv/root",
         {Probe::TemporaryFolder, L"/nonexistent/tmp", EACCES},
         false,
         {L"temporary folder /nonexistent/tmp does not exist", L"Set TEMP"}},
        {"the product runs",
         "/srv/root",
         {Probe::MainProgram, L"/games/Zenthra \u00c9dition/bin/Zenthra.exe", ETXTBSY},
         true,
         {L"/games/Zenthra \u00c9dition/bin/Zenthra.exe is in use: Zenthra is running",
          L"Close every instance of Zenthra"}},
        {"user without rights to the main program",
         "/srv/root",
         {Probe::MainProgram, L"/games/Zenthra/bin/Zenthra.exe", EACCES},
         false,
         {L"/games/Zenthra/bin/Zenthra.exe cannot be opened for writing (Permission denied)",
          L"Run the patcher as root"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites any earlier value, so each case sees only its own setting.
        if (c.root != nullptr)
            ::setenv("VEXA_ROOT", c.root, 1);
        else
            ::unsetenv("VEXA_ROOT");
        const std::wstring advice = VexaPatch::WriteAccessAdvice(c.result, c.administrator);
        // Each fragment is narrowed char by char only for the failure text, so non-ASCII
        // characters may print wrongly there.
        for (const std::wstring& part : c.expected)
            EXPECT_TRUE(Contains(advice, part)) << std::string(part.begin(), part.end());
        const std::wstring box = VexaPatch::WriteAccessBoxText(c.result, c.administrator);
        EXPECT_TRUE(Contains(box, advice));
        // Root gets no hint toward administrative access or running as root, and a caption other
        // than message 134.
        if (c.administrator) {
            EXPECT_FALSE(Contains(box, L"Administrative access"));
            EXPECT_FALSE(Contains(box, L"as root"));
            EXPECT_NE(VexaPatch::WriteAccessBoxCaption(true), VexaPatch::LoadMessage(134));
        } else {
            // For a user the box text begins with message 132 and the caption is message 134.
            EXPECT_EQ(box.rfind(VexaPatch::LoadMessage(132), 0), 0u) << "message 132 first";
            EXPECT_EQ(VexaPatch::WriteAccessBoxCaption(false), VexaPatch::LoadMessage(134));
        }
    }
    ::unsetenv("VEXA_ROOT");
    // VEXA_ROOT has just been unset, so later tests see a clean environment.
    EXPECT_EQ(VexaPatch::WriteAccessAdvice({}, false), L"");
}

} // namespace
