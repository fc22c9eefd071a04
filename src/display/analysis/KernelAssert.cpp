/*
 * Turns a failed kernel precondition into a critical log line, written first because the throw
 * never returns.
 */
#include "display/analysis/KernelAssert.h"

#include <stdexcept>

#include <QDebug>

void ThrowException(const char* text)
{
    throw std::runtime_error(text);
}

void kernelAssertionFailed(const char* signature, int line, const QString& text)
{
    qCritical().noquote() << signature << line << text;
    ThrowException("assertion failure");
}
