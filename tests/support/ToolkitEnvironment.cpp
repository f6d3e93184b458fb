/*
 * Holds a toolkit initializer from the global SetUp to TearDown, and reports a failure when the
 * initialisation did not succeed.
 */
#include "support/ToolkitEnvironment.h"

#include <wx/init.h>

namespace TestSupport {

ToolkitEnvironment::ToolkitEnvironment() = default;
ToolkitEnvironment::~ToolkitEnvironment() = default;

void ToolkitEnvironment::SetUp()
{
    m_toolkit = std::make_unique<wxInitializer>();
    ASSERT_TRUE(m_toolkit->IsOk());
}

void ToolkitEnvironment::TearDown()
{
    m_toolkit.reset();
}

} // namespace TestSupport
