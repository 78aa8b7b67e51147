#pragma once

// Running tonic-render (or another command-line tool) as a user does, for the file tests: the
// command through the shell with its output captured. TONIC_RENDER in the environment picks
// another renderer binary.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <vector>

namespace render_test
{

using Bytes = std::vector<unsigned char>;

struct ToolRun
{
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& p, const Bytes& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string renderBinary()
{
    const char* chosen = std::getenv("TONIC_RENDER");
    return chosen != nullptr ? chosen : TONIC_RENDER_PATH;
}

// Runs `program args` with stdin from /dev/null; `prefix` goes before the program (another user,
// limits); the captured output passes through files in `scratch`.
inline ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& scratch, const std::string& prefix = {})
{
    std::string command = prefix + " " + quote(program);
    for (const auto& a : args)
        command += " " + quote(a);
    const auto out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    command += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    ToolRun r;
    const int status = std::system(command.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

// A test with its own scratch folder under /tmp (removed afterwards) in which tonic-render runs.
class ScratchRenderTest : public ::testing::Test
{
protected:
    explicit ScratchRenderTest(std::string folderPrefix) : prefix(std::move(folderPrefix)) {}

    std::filesystem::path dir;

    void SetUp() override
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ::chmod(dir.c_str(), 0755); // other users (the permission cases) may enter
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Runs tonic-render with `args`; `runPrefix` goes before the program (another user, limits).
    ToolRun render(const std::vector<std::string>& args, const std::string& runPrefix = {}) const
    {
        return runTool(renderBinary(), args, dir, runPrefix);
    }

private:
    std::string prefix;
};

} // namespace render_test
