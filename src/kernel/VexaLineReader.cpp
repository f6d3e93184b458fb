/*
 * Reads one byte at a time and stores failures only through Fail, which keeps the first one.
 */
#include "kernel/VexaLineReader.h"

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

} // namespace

VEXARESULT VexaLineReader::Fail(VEXARESULT result)
{
    if (m_firstError == VEXARESULT_OK) {
        m_firstError = result;
    }
    return result;
}

VEXARESULT VexaLineReader::ReadLine(std::string& line)
{
    line.clear();
    char byte;
    for (;;) {
        if (VEXARESULT result = m_buffer->ReadData(&byte, 1); result != VEXARESULT_OK) {
            return Fail(result);
        }
        if (byte == CR || byte == LF) {
            break;
        }
        if (line.size() == MAX_LINE_LENGTH) {
            return Fail(VEXARESULT_FAILED);
        }
        line.push_back(byte);
    }
    const char partner = byte == CR ? LF : CR;
    char next;
    if (VEXARESULT result = m_buffer->ReadData(&next, 1); result != VEXARESULT_OK) {
        return result;
    }
    if (next == partner) {
        return VEXARESULT_OK;
    }
    // The byte after the terminator was not its partner, so the position steps back one to leave
    // that byte for the next line. For "a\n\nb" the second line feed therefore ends an empty line.
    return m_buffer->SetPosition(m_buffer->GetPosition() - 1);
}
