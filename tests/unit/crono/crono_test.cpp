/*
 * Exercises the crono timing marks through the files they write under TMPDIR. Before enable() a
 * mark creates no dornavel folder. Afterwards each mark appends a line to dornavel/crono.log, made
 * of milliseconds with one decimal, a tab and the mark's name, and earlier content is kept. Marks
 * from eight threads each arrive as a whole line.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "crono/crono.hpp"

namespace fs = std::filesystem;
using namespace quilmark;

TEST(Crono, OffWritesNothingThenOnAppendsTimedLines) {
    char tmpl[] = "/tmp/crono-test-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    ::setenv("TMPDIR", root.c_str(), 1);

    crono::mark("mac-capture-request");
    EXPECT_FALSE(fs::exists(root / "dornavel")) << "without the switch no folder or file is made";

    crono::enable();
    fs::create_directories(root / "dornavel");
    std::ofstream(root / "dornavel" / "crono.log") << "old\n";
    crono::mark("atajo");
    // The name is written unchanged, so its newline splits it over two log lines.
    crono::mark("two\nlines");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) crono::mark("mac-rgba-ready");
        });
    for (auto& t : threads) t.join();

    std::ifstream in(root / "dornavel" / "crono.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // 1 old line, 1 atajo, 2 from the split name, and 8 threads × 50 marks = 400.
    ASSERT_EQ(lines.size(), 1 + 1 + 2 + 400u);
    EXPECT_EQ(lines[0], "old") << "appended, never truncated";
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d+\.\d\tatajo)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\d+\.\d\ttwo)")));
    EXPECT_EQ(lines[3], "lines");
    for (size_t i = 4; i < lines.size(); ++i)
        ASSERT_TRUE(std::regex_match(lines[i], std::regex(R"(\d+\.\d\tmac-rgba-ready)"))) << "interleaved: " << lines[i];
    fs::remove_all(root);
}
