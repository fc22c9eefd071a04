#pragma once

// How the classifier kernels refuse arguments outside their limits: a
// critical log message (the kernel's signature, the source line and the
// text), then a runtime error "assertion failure". The callers never pass
// such arguments; the check keeps a wrong call from reading or writing
// outside its buffers.

#include <QString>

// Raises a std::runtime_error with the given text.
[[noreturn]] void ThrowException(const char* text);

// Logs the failed precondition as a critical message and raises the
// runtime error "assertion failure".
[[noreturn]] void kernelAssertionFailed(const char* signature, int line, const QString& text);

// The text is built only when the condition fails, so a passing check
// costs one comparison and allocates nothing.
#define KERNEL_ASSERT(condition, text)                                  \
    do {                                                                \
        if (!(condition))                                               \
            kernelAssertionFailed(Q_FUNC_INFO, __LINE__, (text));       \
    } while (0)
