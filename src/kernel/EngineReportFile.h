// The text file of an engine crash report ("ERRORLOG.TXT"), written piece by piece through an
// 8 KiB buffer.
//
// Each piece is formatted with FormatSignalSafe and cut at 1024 characters; when more than 7168
// bytes wait in the buffer before a new piece, the buffer is written out; Close writes the rest.
// The buffer is the object's own, so two reports written at once in two threads never share one.
// Everything here is signal-safe.
#pragma once

#include <cstddef>

namespace Kiln {

class EngineReportFile
{
public:
    static constexpr size_t BUFFER_SIZE = 8192;
    static constexpr size_t FLUSH_THRESHOLD = 7168;
    static constexpr size_t PIECE_LIMIT = 1024;

    // Creates the file at `path` for this report, replacing the previous report there: a new file
    // (mode 0600: a report holds memory contents), or an existing regular file that this user owns
    // and that has no other name, emptied. Anything else at the path (a symbolic link, another
    // user's file, a hard link, a folder, a FIFO) is left alone and the report is not written.
    // Returns the descriptor, or -1.
    static int Create(const char* path);

    // Takes over `fd` (from Create), which Close closes.
    explicit EngineReportFile(int fd) : m_fd(fd) {}
    ~EngineReportFile() { Close(); }
    EngineReportFile(const EngineReportFile&) = delete;
    EngineReportFile& operator=(const EngineReportFile&) = delete;

    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends raw text, cut at PIECE_LIMIT like a piece.
    void Put(const char* text);

    // Writes what is pending, commits it to disk and closes. True when every byte was written.
    bool Close();

private:
    void Append(const char* piece, size_t length);
    void Flush();

    int m_fd;
    bool m_failed = false;
    size_t m_pending = 0;
    char m_buffer[BUFFER_SIZE];
};

} // namespace Kiln
