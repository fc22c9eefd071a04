/*
 * Reads known-answer files from RFX_VECTORS_DIR by bare name and converts their words to the type
 * a test compares against.
 */
#pragma once

// Readers of the known-answer files: hex dumps and tables of numbers, with
// "#" comment lines.

#include "harness/HexFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rfx_test {

inline std::string vectorPath(const std::string& name) { return std::string(RFX_VECTORS_DIR) + "/" + name; }

inline std::vector<std::string> tokens(const std::string& name) { return portavo::test::sampleFileWords(vectorPath(name)); }

inline std::vector<uint8_t> hexBytes(const std::string& name) { return portavo::test::hexFileBytes(vectorPath(name)); }

inline std::vector<int16_t> numbers(const std::string& name)
{
    std::vector<int16_t> out;
    // Decimal, with a sign allowed. A word that is not a number throws and so fails the calling
    // test.
    for (const std::string& t : tokens(name))
        out.push_back(int16_t(std::stol(t)));
    return out;
}

inline std::vector<uint32_t> words(const std::string& name)
{
    std::vector<uint32_t> out;
    for (const std::string& t : tokens(name))
        out.push_back(uint32_t(std::stoul(t, nullptr, 16)));
    // Base 16 accepts words with or without a 0x prefix.
    return out;
}

} // namespace rfx_test
