#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace sc2v::test {

// What a finished program left behind.
struct ProgramRun {
    int exit_status = -1;  // the exit status, or -1 when it did not exit normally
    std::string out;       // everything it wrote to standard output
    std::string err;       // everything it wrote to standard error
};

// Runs `program` with `args` in `cwd`, feeding it `input` on standard input and closing it
// then. Kills the program and throws when it runs longer than `timeout`.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& cwd,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A fresh, empty folder under the system's temporary folder, removed with its content
// when the object is destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Creates the file `path` (and its folders) holding `content`.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace sc2v::test
