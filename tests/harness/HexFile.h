#pragma once
// The bytes of a sample file: '#' lines describe the bytes, the rest is
// hexadecimal byte pairs separated by white space.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace portavo::test {

inline std::vector<uint8_t> hexFileBytes(const std::string& path)
{
    std::ifstream in(path);
    std::vector<uint8_t> bytes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            bytes.push_back(uint8_t(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

} // namespace portavo::test
