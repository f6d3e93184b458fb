// Reads arbitrary bytes as text lines until the reader stores its first error. Every call must
// consume input, lines stay within the reader's bound, and the end always arrives.
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "kernel/VexaLineReader.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    VexaDataBufferMemoryStatic buffer(const_cast<uint8_t*>(data), uint32_t(size));
    VexaLineReader reader(buffer);
    std::string line;
    size_t calls = 0;
    while (reader.GetFirstError() == VEXARESULT_OK) {
        uint64_t before = buffer.GetPosition();
        VEXARESULT result = reader.ReadLine(line);
        // Only the empty last line after a final terminator may read nothing.
        bool consumed = buffer.GetPosition() > before || reader.GetFirstError() != VEXARESULT_OK;
        if (line.size() > VexaLineReader::MAX_LINE_LENGTH || !consumed ||
            (result == VEXARESULT_OK && line.find_first_of("\r\n") != std::string::npos) ||
            ++calls > size + 2) {
            std::abort();
        }
    }
    return 0;
}
