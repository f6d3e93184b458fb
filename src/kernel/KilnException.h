// Engine exceptions: thrown by value, caught by reference.
//
// `Kiln::Exception` carries the call-stack text, the reason, a reported flag and the source place
// that threw it. Engine files throw `Kiln::FileEx`; the product's own failures are `ZenthraEx`.
#pragma once

#include <cstddef>

namespace Kiln {

class Exception {
public:
    static constexpr size_t CALLSTACK_SIZE = 4096;
    static constexpr size_t REASON_SIZE = 256;

    // The reason is cut to 255 bytes; `sourceFile` must outlive the exception (a literal).
    Exception(const char* sourceFile, int line, const char* reason);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    virtual ~Exception();

    virtual const char* ClassName() const;
    virtual bool IsReported() const;
    virtual const char* CallStack() const;
    virtual const char* Reason() const;

    // Set once a report about this exception has been written.
    void SetReported() { m_reported = true; }
    int SourceLine() const { return m_line; }
    const char* SourceFile() const { return m_file; }

private:
    char m_callStack[CALLSTACK_SIZE];
    char m_reason[REASON_SIZE];
    bool m_reported;
    int m_line;
    const char* m_file;
};

class FileEx : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override;
};

// An engine assertion that failed: reported where it failed, so the crash guard answers it with the
// critical shutdown alone, without a report of its own.
class AssertEx : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override;
};

} // namespace Kiln

class ZenthraEx : public Kiln::Exception {
public:
    using Kiln::Exception::Exception;
    const char* ClassName() const override;
};
