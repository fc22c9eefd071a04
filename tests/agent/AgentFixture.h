// Per-test scratch folder, a unique guid, and helpers that start agents and
// programs that wait for a gate file.
#pragma once

#include "AgentHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace agenttest {

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A guid no other test or run uses; its FIFO path follows.
    std::string newGuid();
    std::string fifoFor(const std::string& guid) const;
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // /bin/sh arguments for a program that writes its pid into marker and
    // then waits until the gate file exists (or the scratch folder is gone).
    std::vector<std::string> gatedProgram(const std::string& marker) const;
    // /bin/sh arguments for a program that writes its pid into marker and ends.
    std::vector<std::string> markerProgram(const std::string& marker) const;
    void openGate() const;

    // Starts an agent: the binary, then options and arguments as given.
    AgentProcess& start(const std::string& tag, const std::vector<std::string>& args);
    // A start-mode agent for guid with the log in the scratch folder, its
    // first program gated; returns once its FIFO exists.
    AgentProcess& startServing(const std::string& guid, const std::string& marker);
    // Runs a share-mode agent to its end.
    AgentProcess& share(const std::string& tag, const std::string& guid, const std::vector<std::string>& program);

    std::string logText() const { return readFile(m_log); }
    bool logHas(const std::string& part) const { return contains(logText(), part); }
    // Writes raw bytes into the FIFO of guid in one write() and closes it.
    void writeRaw(const std::string& guid, const std::string& bytes) const;
    int markerPid(const std::string& marker) const;

    std::string m_dir;
    std::string m_log;
    std::string m_gate;
    std::vector<std::string> m_guids;
    std::vector<std::unique_ptr<AgentProcess>> m_agents;
};

} // namespace agenttest
