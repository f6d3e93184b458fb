// A virtual X display for window tests: an Xvfb started through `xvfb-run -a`, which picks a free
// display number and an authority file of its own, and stopped again by the destructor. Also
// runs the programs that drive it (xdotool, import) with the display's environment.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace VexaTest {

class VirtualDisplay
{
public:
    // Starts the display; Available() says whether that worked, and Problem() why not.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool Available() const { return !m_display.empty(); }
    const std::string& Problem() const { return m_problem; }

    // DISPLAY and XAUTHORITY for programs that are to use it.
    std::map<std::string, std::string> Environment() const;

    // Runs a program on the display to its end; its exit status (-1 when it could not be run).
    // Its standard output goes into `output` when given.
    int Run(const std::vector<std::string>& argv, std::string* output = nullptr) const;

    // Saves the screen area (x, y, width, height) as a PNG file. False when it could not.
    bool Screenshot(const std::string& path, int x, int y, int width, int height) const;

    // The colours of a screen area, row by row, three bytes (red, green, blue) a pixel. Empty when
    // it could not be read.
    std::vector<unsigned char> Pixels(int x, int y, int width, int height) const;

    // True when the program is found on PATH.
    static bool HaveProgram(const std::string& name);

private:
    pid_t m_runner = -1;      // xvfb-run
    pid_t m_placeholder = -1; // the command xvfb-run keeps the display up for
    std::string m_directory;
    std::string m_display;
    std::string m_authority;
    std::string m_problem;
};

// Starts `argv` with the current environment plus `extra`, in a process group of its own; its
// standard output and error go to `logFile`. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
            const std::string& logFile);

// Waits up to `seconds` for the child to end; true with its wait status when it did.
bool WaitForExit(pid_t pid, double seconds, int& status);

} // namespace VexaTest
