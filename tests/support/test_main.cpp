#include "test_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {
std::map<std::string, qv::test::TestRun> &registry()
{
    static std::map<std::string, qv::test::TestRun> tests;
    return tests;
}

std::string baseName(const char *file)
{
    std::string name(file);
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}
} // namespace

bool qv::test::registerTest(const char *file, TestRun run)
{
    return registry().emplace(baseName(file), run).second;
}

int main(int argc, char **argv)
{
    const auto &tests = registry();
    const auto found = argc > 1 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s <test> [QtTest options]\ntests:\n", argv[0]);
        for (const auto &[name, run] : tests)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The program keeps its preferences and data under the user's data
    // folder; a test that reaches them through the program's own defaults
    // would leave them for the next run (or a run beside it) to find. Each
    // run gets a data folder of its own, gone when it ends.
    // A copy of the test program started by a running test (often killed
    // rather than left to end) keeps the data folder its parent gave it.
    const char *inherited = std::getenv("QV_TEST_DATA_HOME");
    std::string dataHome = inherited ? inherited : (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!inherited) {
        if (!mkdtemp(dataHome.data())) {
            std::perror("mkdtemp");
            return 2;
        }
        setenv("QV_TEST_DATA_HOME", dataHome.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }
    // QtTest sees the test's own name as the program and the rest as options.
    argv[1] = argv[0];
    const int status = found->second(argc - 1, argv + 1);
    if (!inherited) {
        std::error_code ignored;
        std::filesystem::remove_all(dataHome, ignored);
    }
    return status;
}
