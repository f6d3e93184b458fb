// VexaLineReader: reads text lines from a data buffer and remembers the first failure.
//
// A line ends at carriage return plus line feed, line feed plus carriage return, a lone carriage
// return or a lone line feed. The owner reads lines until GetFirstError() is nonzero: a read that
// fails inside a line (normally the end of the data) is stored there, while a read that fails just
// after a terminator is returned but not stored, so the next call then yields an empty last line.
#pragma once

#include "kernel/VexaDataBuffer.h"

#include <cstddef>
#include <string>

class VexaLineReader
{
public:
    // Lines are untrusted: one that reaches this many bytes without a terminator ends the reading.
    static constexpr size_t MAX_LINE_LENGTH = 32768;

    // The buffer must outlive the reader; reading starts at its position.
    explicit VexaLineReader(VexaDataBuffer& buffer) : m_buffer(&buffer) {}

    // Reads the next line into line (without its terminator). 0 when a terminator was read;
    // otherwise the failing read's result, or VEXARESULT_FAILED for a line of MAX_LINE_LENGTH bytes
    // (which is stored as the first error); line then holds what was collected.
    VEXARESULT ReadLine(std::string& line);

    // The first failure stored by ReadLine; 0 while none.
    VEXARESULT GetFirstError() const { return m_firstError; }

private:
    VEXARESULT Fail(VEXARESULT result);

    VexaDataBuffer* m_buffer;
    VEXARESULT m_firstError = VEXARESULT_OK;
};
