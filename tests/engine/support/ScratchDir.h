#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

// A fresh folder for one test, made the working directory while the test runs
// (the engine resolves its data files against it). Tests run in parallel
// processes, so every test gets its own folder.
class ScratchDir {
public:
    ScratchDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("scratch-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_previous = std::filesystem::current_path();
        m_path = m_previous / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path / "Data");
        std::filesystem::current_path(m_path);
    }
    ~ScratchDir()
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_path);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    static void write(const std::string& relative, const std::string& bytes)
    {
        std::ofstream(relative, std::ios::binary) << bytes;
    }
    static std::string read(const std::string& relative)
    {
        std::ifstream in(relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};
