#pragma once
// Readers of sample files: '#' lines describe the data, the rest is words
// separated by white space (hexadecimal byte pairs in a hex dump).

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace portavo::test {

// The words of a sample file, '#' lines left out.
inline std::vector<std::string> sampleFileWords(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> words;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream split(line);
        std::string word;
        while (split >> word)
            words.push_back(word);
    }
    return words;
}

inline std::vector<uint8_t> hexFileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    for (const std::string& word : sampleFileWords(path))
        bytes.push_back(uint8_t(std::stoul(word, nullptr, 16)));
    return bytes;
}

} // namespace portavo::test
