/*
 * Tests a registry kept in a text file of the format shown in WINE_FILE. Key and value names match
 * without regard to case, parents of a section's key exist implicitly, and subkeys list in
 * case-insensitive order. Writes rewrite the file but keep lines the reader does not interpret, go
 * only into existing keys, and are refused when the file may not be written. Several forked
 * processes write and read one file at once, and every value must survive.
 */
#include "platform/Registry.h"

#include "support/ScratchDirectory.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using TestSupport::ReadWholeFile;
using TestSupport::ScratchDirectory;

// A file as Wine writes it, with things the stand-in must read and keep.
const char WINE_FILE[] = "WINE REGISTRY Version 2\n"
                         ";; All keys relative to \\\\Machine\n"
                         "\n"
                         "#arch=win32\n"
                         "\n"
                         "[Software\\\\Classes\\\\.txt] 1700000000\n"
                         "#time=1d9f0c5a2b3c4d5\n"
                         "@=\"txtfile\"\n"
                         "\"Blob\"=hex:01,02,03,\\\n"
                         "  04,05\n"
                         "\n"
                         "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\Install2] 1700000001\n"
                         "\"ProductClass\"=\"zenthra\"\n"
                         "\"ProductInstallPath\"=\"/games/Z\\xe9nthra \\\"2\\\"\\\\\"\n"
                         "\"Expand\"=str(2):\"%TEMP%\\\\x\"\n"
                         "\"Count\"=dword:0000002a\n"
                         "\n"
                         "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\install1] 1700000002\n"
                         "\"ProductClass\"=\"Zenthra\"\n";

TEST(Registry, ReadsWineFormatWithoutRegardToCase)
{
    ScratchDirectory dir;
    OS::Registry registry(dir.WriteFile("system.reg", WINE_FILE));

    std::wstring text;
    ASSERT_TRUE(registry.GetString(L"software\\moxen\\products\\zenthrasimulator\\INSTALL2",
                                   L"productinstallpath", text));
    EXPECT_EQ(text, L"/games/Z\u00e9nthra \"2\"\\");
    ASSERT_TRUE(
        registry.GetString(L"SOFTWARE\\Moxen\\Products\\ZenthraSimulator\\Install2\\", L"Expand", text));
    EXPECT_EQ(text, L"%TEMP%\\x");
    ASSERT_TRUE(registry.GetString(L"Software\\Classes\\.txt", L"", text));
    EXPECT_EQ(text, L"txtfile");
    uint32_t count = 0;
    ASSERT_TRUE(registry.GetDword(L"SOFTWARE\\Moxen\\Products\\ZenthraSimulator\\Install2", L"COUNT", count));
    // Worked example: dword:0000002a is hexadecimal, so the value is 42.
    EXPECT_EQ(count, 42u);

    // Wrong types and missing names.
    EXPECT_FALSE(registry.GetDword(L"Software\\Classes\\.txt", L"", count));
    // Blob is hex data and so no string, just as the default text value above is no dword.
    EXPECT_FALSE(registry.GetString(L"Software\\Classes\\.txt", L"Blob", text));
    EXPECT_FALSE(registry.GetString(L"Software\\Classes\\.txt", L"Missing", text));

    // Parents are implicit; subkeys come in the order of their names without regard to case.
    EXPECT_TRUE(registry.KeyExists(L"SOFTWARE\\Moxen"));
    EXPECT_TRUE(registry.KeyExists(L"software"));
    // A prefix of a key name is no key: Mox does not match Moxen.
    EXPECT_FALSE(registry.KeyExists(L"Software\\Mox"));
    // Worked example: install1 sorts before Install2 because case is ignored, though plain byte
    // order would put the capital first.
    EXPECT_EQ(registry.Subkeys(L"Software\\Moxen\\Products\\ZenthraSimulator"),
              (std::vector<std::wstring>{L"install1", L"Install2"}));
    EXPECT_EQ(registry.Subkeys(L"SOFTWARE"), (std::vector<std::wstring>{L"Classes", L"Moxen"}));
    EXPECT_TRUE(registry.Subkeys(L"Software\\Nothing").empty());

    // A missing file reads as a registry with no keys.
    EXPECT_FALSE(OS::Registry(dir / "missing.reg").KeyExists(L"Software"));
}

TEST(Registry, WritesKeepWhatTheyDoNotUnderstand)
{
    ScratchDirectory dir;
    const std::string path = dir.WriteFile("system.reg", WINE_FILE);
    OS::Registry registry(path);

    const std::wstring key = L"Software\\Classes\\.TXT";
    ASSERT_TRUE(registry.SetDword(key, L"IsPatching", 1));
    const std::wstring awkward = L"quote \" backslash \\ line\nbreak \u00e9 \u4e2d \U0001F600 ]";
    // The value name and text carry quotes, backslashes, a line break, Latin and CJK characters,
    // one outside the basic plane and a bracket, all of which must read back unchanged.
    ASSERT_TRUE(registry.SetString(key, L"Name \"with\" quotes", awkward));
    // Products exists only as a parent of other sections, yet a value may be set there.
    ASSERT_TRUE(registry.SetString(L"Software\\Moxen\\Products", L"Implicit", L"made a section"));

    const std::string written = ReadWholeFile(path);
    // Comment lines, the timestamp line, a hex value continued over two lines and untouched values
    // must survive the rewrite byte for byte.
    for (const char* kept : {"#arch=win32", "#time=1d9f0c5a2b3c4d5", "\"Blob\"=hex:01,02,03,\\\n  04,05",
                             "\"Count\"=dword:0000002a", "\"IsPatching\"=dword:00000001"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept;

    // A second Registry on the same path reads back what the first wrote, through a value name in
    // different case.
    OS::Registry again(path);
    std::wstring text;
    ASSERT_TRUE(again.GetString(key, L"name \"WITH\" quotes", text));
    EXPECT_EQ(text, awkward);
    ASSERT_TRUE(again.GetString(L"Software\\Moxen\\Products", L"Implicit", text));
    uint32_t value = 0;
    ASSERT_TRUE(again.GetDword(key, L"ISPATCHING", value));
    EXPECT_EQ(value, 1u);

    ASSERT_TRUE(again.SetDword(key, L"IsPatching", 7)); // replaces, does not add
    EXPECT_EQ(ReadWholeFile(path).find("\"IsPatching\"=dword:00000001"), std::string::npos);
    EXPECT_TRUE(again.DeleteValue(key, L"ispatching"));
    EXPECT_FALSE(again.DeleteValue(key, L"IsPatching"));
    EXPECT_FALSE(again.GetDword(key, L"IsPatching", value));
}

TEST(Registry, ValuesOnlyGoIntoExistingKeys)
{
    ScratchDirectory dir;
    OS::Registry registry(dir / "system.reg");
    // With no file there is no key, so setting or deleting a value is refused.
    EXPECT_FALSE(registry.SetDword(L"Software\\Moxen", L"IsPatching", 1));
    EXPECT_FALSE(registry.DeleteValue(L"Software\\Moxen", L"IsPatching"));
    EXPECT_EQ(::access(registry.FilePath().c_str(), F_OK), -1) << "a refused write must not make the file";

    ASSERT_TRUE(registry.CreateKey(L"Software\\Moxen\\Products"));
    EXPECT_TRUE(registry.KeyExists(L"software\\moxen"));
    EXPECT_TRUE(registry.CreateKey(L"SOFTWARE\\MOXEN\\PRODUCTS")); // already there: no second section
    EXPECT_EQ(registry.Subkeys(L"Software\\Moxen"), std::vector<std::wstring>{L"Products"});
    // A value under a missing key is refused even though its parent exists.
    EXPECT_FALSE(registry.SetDword(L"Software\\Moxen\\Products\\Missing", L"IsPatching", 1));
    EXPECT_TRUE(registry.SetDword(L"Software\\Moxen", L"IsPatching", 1));
    EXPECT_EQ(ReadWholeFile(registry.FilePath()).rfind("WINE REGISTRY Version 2\n", 0), 0u);
}

// Several processes write one file at the same moment while another reads it: no write is lost and
// no read sees a damaged file.
TEST(Registry, ConcurrentWritersInSeveralProcessesLoseNothing)
{
    ScratchDirectory dir;
    const std::string path = dir / "system.reg";
    ASSERT_TRUE(OS::Registry(path).CreateKey(L"Software\\Moxen"));
    constexpr int WRITERS = 3;
    constexpr int VALUES = 40;

    std::vector<pid_t> children;
    for (int writer = 0; writer < WRITERS; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OS::Registry registry(path);
            bool ok = true;
            // Each value name is unique to its writer and index; ok stays right of && so every
            // SetDword runs even after one fails.
            for (int i = 0; i < VALUES; ++i)
                ok = registry.SetDword(L"Software\\Moxen",
                                       L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i),
                                       static_cast<uint32_t>(i)) &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        OS::Registry registry(path);
        bool ok = true;
        // The reader checks repeatedly while writers run; a damaged or half-written file would
        // make the key vanish for some read.
        for (int i = 0; i < 200; ++i)
            ok = registry.KeyExists(L"Software\\Moxen") && ok;
        ::_exit(ok ? 0 : 1);
    }
    children.push_back(reader);

    // Waiting on every child before reading back ensures all writes are finished; each child's
    // exit status reports its own failures.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    OS::Registry registry(path);
    // All 3 × 40 = 120 values must be present, each holding its own index, so no writer's rewrite
    // dropped another's value.
    for (int writer = 0; writer < WRITERS; ++writer) {
        for (int i = 0; i < VALUES; ++i) {
            uint32_t value = 0;
            EXPECT_TRUE(registry.GetDword(L"Software\\Moxen",
                                          L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i), value))
                << writer << " " << i;
            EXPECT_EQ(value, static_cast<uint32_t>(i));
        }
    }
}

TEST(Registry, ReadOnlyFileRefusesEveryWrite)
{
    ScratchDirectory dir;
    const std::string path = dir / "system.reg";
    OS::Registry registry(path);
    ASSERT_TRUE(registry.CreateKey(L"Software\\Moxen"));
    // Handing the folder to the unprivileged user makes the checks below depend on the file's
    // mode.
    TestSupport::GiveToUnprivilegedUser(dir.Path());

    EXPECT_TRUE(TestSupport::RunUnprivileged([&] { return OS::Registry(path).MayWrite(); }));
    ::chmod(path.c_str(), 0444);
    const std::string before = ReadWholeFile(path);
    // With the file at 0444 the user may not write it: MayWrite is false and both a value and a
    // new key are refused, while reading still works.
    EXPECT_TRUE(TestSupport::RunUnprivileged([&] {
        OS::Registry mine(path);
        return !mine.MayWrite() && !mine.SetDword(L"Software\\Moxen", L"IsPatching", 1) &&
               !mine.CreateKey(L"Software\\Other") && mine.KeyExists(L"Software\\Moxen");
    }));
    // The refused writes left the file exactly as it was.
    EXPECT_EQ(ReadWholeFile(path), before);
}

} // namespace
