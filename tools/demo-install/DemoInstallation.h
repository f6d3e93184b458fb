// A made-up Zenthra installation at one of three builds, for the demo, the end-to-end tests and
// the benchmarks. The same options always give the same bytes, so the trees of two builds differ
// exactly by what a patch step between them has to change:
//
//   40761 -> 41866: some files added, some deleted, some changed in place
//   41866 -> 42010: the same again, with other files
//
// Every build has "bin/Zenthra.exe" (different in each build: the check file of the patch steps),
// "bin/Launcher.exe" (the same in each), "bin/VexaLauncher.exe" (changed in each build),
// "bin/builds.txt" (the build, read by the ZenthraUtil stand-in), the product stand-ins copied from
// a folder, content under "data", "maps" and "sound" (".ka" files take the converter's route), and
// "unins000.dat", an uninstall log that names the files of the first build and is the same in
// every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DemoInstall {

// The builds this generator knows, oldest first.
inline const std::vector<std::string> kBuilds = {"40761", "41866", "42010"};

struct Options
{
    std::string build;      // one of kBuilds
    std::string outputDir;  // made when missing; must be empty or missing
    std::string productDir; // folder with kpatchl-w32.exe, KAConverter.exe, ZenthraUtil.exe; empty: none
    std::string installRoot = "/opt/moxen/zenthra"; // the path the uninstall log's records name
    uint32_t fileCount = 300;                       // content files of the first build
    uint32_t sizeDivisor = 1;                       // shrinks every content file (tests use 64)
};

// Writes the tree. False with a one-line reason.
bool WriteInstallation(const Options& options, std::string& reason);

} // namespace DemoInstall
