// The terminal command line: for an absolute CLI path and any arguments, a
// POSIX shell reads back exactly the path and the arguments, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/TerminalText.hpp"
#include "tests/support/ShellWords.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // exec cannot carry a NUL in an argument, so no such command is ever built.
    if (size == 0 || std::memchr(data, 0, size) != nullptr) {
        return 0;
    }
    FuzzedDataProvider provider(data, size);
    const std::string cliPath = "/" + provider.ConsumeRandomLengthString(size);
    std::vector<std::string> args;
    while (provider.remaining_bytes() > 0) {
        args.push_back(provider.ConsumeRandomLengthString(size));
    }
    const std::string line = hearthmill::terminalCommand(cliPath, args);
    std::vector<std::string> expected{cliPath};
    expected.insert(expected.end(), args.begin(), args.end());
    if (hearthmill::test_support::readShellWords(line) != expected) {
        std::fprintf(stderr, "line read back differently: %s\n", line.c_str());
        std::abort();
    }
    return 0;
}
