// For death tests whose dying process reports on standard output and leaves a dump in the current
// directory (failed assertions do both). Make one before EXPECT_DEATH and call Enter() first inside
// the statement: the dying process then writes its dump into a scratch directory and its report to
// standard error, where EXPECT_DEATH looks. The scratch directory is removed when the test's own
// DeathScratch goes; a death test child re-running the test finds the same directory through the
// environment instead of making another.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class DeathScratch
{
public:
    DeathScratch()
    {
        if (const char* inherited = std::getenv("VEXA_DEATH_SCRATCH")) {
            m_dir = inherited;
            return;
        }
        char pattern[] = "/tmp/vexa-death-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        m_dir = pattern;
        m_owner = true;
        setenv("VEXA_DEATH_SCRATCH", m_dir.c_str(), 1);
    }
    ~DeathScratch()
    {
        if (!m_owner)
            return;
        unsetenv("VEXA_DEATH_SCRATCH");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    DeathScratch(const DeathScratch&) = delete;
    DeathScratch& operator=(const DeathScratch&) = delete;

    void Enter() const
    {
        if (chdir(m_dir.c_str()) != 0)
            std::abort();
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }

private:
    std::string m_dir;
    bool m_owner = false;
};
