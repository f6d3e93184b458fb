// The toolkit's base library initialised for a whole test program (threads, text files and the
// command-line parser need it). The initialisation nests, so a test may still hold its own.
// Register it once per test file: testing::AddGlobalTestEnvironment(new ToolkitEnvironment).
#pragma once

#include <gtest/gtest.h>

#include <memory>

class wxInitializer;

namespace TestSupport {

class ToolkitEnvironment : public testing::Environment
{
public:
    ToolkitEnvironment();
    ~ToolkitEnvironment() override;
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<wxInitializer> m_toolkit;
};

} // namespace TestSupport
