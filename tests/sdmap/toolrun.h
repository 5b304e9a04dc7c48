#pragma once
// Runs the built thtool with no terminal on its standard input and collects
// what it writes to stdout and stderr.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace thtest {

struct ToolRun {
    int code = -1;
    std::string out;
};

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `args` as a shell would read them (already quoted where needed).
inline ToolRun runThtoolLine(const std::string& args) {
    const std::string cmd = std::string(TH_BINARY_DIR) + "/cli/thtool " + args + " </dev/null 2>&1";
    ToolRun r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline ToolRun runThtool(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + shellQuote(a);
    return runThtoolLine(line);
}

}  // namespace thtest
