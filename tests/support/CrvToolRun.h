// Runs crvtool as a user would and captures what it prints.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// ExitCode stays -1 when popen fails or the tool ends by a signal rather than by exiting.
struct TCrvToolResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Single-quotes one argument for /bin/sh.
inline std::string ShellQuote(const std::string& s) {
    // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s' and the shell passes it through as one word.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline TCrvToolResult RunCrvTool(const std::vector<std::string>& args) {
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps temporary file names of parallel test processes apart, and rand
    // separates calls within one process.
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(std::rand());
    const auto errPath = dir / ("crvtool_err_" + tag);
    std::string cmd = ShellQuote(CRVTOOL_PATH);
    for (const auto& a : args)
        cmd += " " + ShellQuote(a);
    // popen captures only stdout, so stderr goes to a file that is read once the tool has ended.
    cmd += " 2>" + ShellQuote(errPath.string());
    TCrvToolResult r;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf;
        std::size_t n;
        // Reads until the tool closes its stdout; only then does pclose wait for it to end.
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
            r.Out.append(buf.data(), n);
        const int status = ::pclose(p);
        r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // When popen failed, no file exists and Err comes back empty.
    r.Err = ReadText(errPath);
    std::filesystem::remove(errPath);
    return r;
}

// A fresh temporary folder, removed with everything in it when the object goes.
class TTempDir {
public:
    TTempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "crvtest_XXXXXX").string();
        // mkdtemp creates the folder and fills in the XXXXXX of templ in place; when it fails,
        // FPath stays empty.
        FPath = ::mkdtemp(templ.data()) ? templ : std::string();
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    // Copying is deleted so that only one object ever removes the folder.
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return FPath / name; }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
