#include "test_main.h"

#include <cstdio>
#include <cstring>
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
    // QtTest sees the test's own name as the program and the rest as options.
    argv[1] = argv[0];
    return found->second(argc - 1, argv + 1);
}
