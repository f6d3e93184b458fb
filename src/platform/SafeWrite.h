// Writing to pipes, FIFOs and terminals without being killed by SIGPIPE when the reader has gone.
#pragma once

#include <string_view>

namespace OS {

// Writes every byte of `text` to `fd`. SIGPIPE is never raised in the process for this write (it is
// held back in the calling thread and discarded). A non-blocking descriptor whose reader is slow is
// waited for up to `maxWaitMs` milliseconds in all, then the rest is dropped. True when everything
// was written. Any thread.
bool WriteWithoutSignal(int fd, std::string_view text, int maxWaitMs);

} // namespace OS
