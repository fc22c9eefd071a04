#pragma once

// A test that needs an outside program (HAProxy, Chromium): the README's
// test command installs them, so a missing one is a failure there. Only
// where PORTAVO_ALLOW_MISSING_TOOLS=1 asks for it (a machine without them)
// is the test skipped instead.

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace portavo::test {

inline bool missingToolsAllowed()
{
    const char* allow = std::getenv("PORTAVO_ALLOW_MISSING_TOOLS");
    return allow && std::strcmp(allow, "1") == 0;
}

} // namespace portavo::test

// In a test's body: fails (or skips, as above) unless the program is there.
#define PORTAVO_REQUIRE_TOOL(path)                                                                      \
    do {                                                                                                \
        if (!QFile::exists(QString::fromUtf8(path))) {                                                  \
            if (portavo::test::missingToolsAllowed())                                                   \
                GTEST_SKIP() << "no " << (path) << " (PORTAVO_ALLOW_MISSING_TOOLS=1)";                 \
            FAIL() << (path) << " is missing; scripts/install-deps.sh installs it "                    \
                   << "(PORTAVO_ALLOW_MISSING_TOOLS=1 skips the test instead)";                         \
        }                                                                                               \
    } while (0)
