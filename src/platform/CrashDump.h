// Crash dump files: what the patcher leaves on disk when it fails, in a format of our own.
//
// Format, version 1 (docs/dump-format.md says the same with a reading example). All integers are
// little-endian; nothing is padded or aligned.
//
//   Header, 64 bytes:
//     0  char[8] magic "VEXADMP\0"
//     8  u32     format version, 1
//    12  u32     header size in bytes, 64 (a reader skips what it does not know)
//    16  i32     signal number; 0 for a snapshot taken without a signal
//    20  i32     signal code (si_code); 0 for a snapshot
//    24  u64     fault address (si_addr); 0 when the signal carries none
//    32  u32     process id
//    36  u32     thread id of the thread that wrote the dump (the faulting thread for a signal)
//    40  i64     time of writing, seconds since 1970-01-01 UTC
//    48  u32     machine, as the ELF header numbers it: 62 x86-64, 183 AArch64, 0 unknown
//    52  u32     reserved, 0
//    56  u64     reserved, 0
//
//   Then sections, each a 16-byte head { u32 type, u32 count, u64 length } followed by `length`
//   bytes; a reader skips a section type it does not know. The last section is type 0 (end) with
//   count and length 0. A dump that ends before the end section was cut short (disk full, or the
//   process died while writing); what was written until then is valid.
//
//     1 registers: `count` entries of { char name[8] (NUL-padded, e.g. "rip"), u64 value } taken
//       from the signal's machine context, or from the caller's context for a snapshot.
//     2 modules: `count` file-backed mappings of the process as the kernel lists them, each
//       { u64 start, u64 end, u64 file offset, u8 protection (1 read, 2 write, 4 execute),
//         u16 path length, path bytes (no terminator) }.
//     3 stack: the faulting thread's stack from its stack pointer upwards: { u64 address of the
//       first word } then `count` u64 words; at most 8192 words (64 KiB), never past the end of the
//       mapping that holds the stack pointer. Count 0 when the stack pointer lies in no mapping
//       (a stack overflow).
//     4 frames: `count` u64 return addresses of the writing thread, innermost first (the dump
//       writer's own frames included), at most 64.
//
// Symbolise a frame with the module whose range holds it: address - start + file offset is the
// file offset, and `addr2line -f -C -e <path>` takes that offset for position-independent files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OS {

constexpr char DUMP_MAGIC[8] = {'V', 'E', 'X', 'A', 'D', 'M', 'P', '\0'};
constexpr uint32_t DUMP_VERSION = 1;
constexpr uint32_t DUMP_HEADER_SIZE = 64;

enum DumpSectionType : uint32_t {
    DumpSectionEnd = 0,
    DumpSectionRegisters = 1,
    DumpSectionModules = 2,
    DumpSectionStack = 3,
    DumpSectionFrames = 4,
};

// What a dump describes. For a signal, pass what the handler received; for a snapshot, signal 0
// and a context from getcontext(3).
struct DumpContext
{
    int signal = 0;
    int code = 0;
    uint64_t faultAddress = 0;
    const void* machineContext = nullptr; // ucontext_t*, may be null (no registers, no stack)
};

// signal-safe. Writes one dump to the open descriptor `fd` (which it does not close). Returns true
// when every byte reached the descriptor. May be called by several threads at once; a second writer
// that finds the module table busy writes an empty modules section.
bool WriteDump(int fd, const DumpContext& context);

// signal-safe. Creates a new file exclusively (O_EXCL, never through a symbolic link, mode 0644).
// When `name` is taken (by anything, a link too), tries
// stem + "_2" + extension, stem + "_3" + extension and so on (split at the last "." of the last path
// component), so an existing dump is never overwritten. Copies the name it created into `claimed`
// (capacity `claimedSize`). Returns the open descriptor, or -1 when no name could be created.
int CreateUniqueFile(const char* name, char* claimed, size_t claimedSize);

} // namespace OS
