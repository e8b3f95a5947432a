#include "support/program.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sc2v::test {

namespace {

std::string read_whole(const std::filesystem::path& path, std::ios::openmode mode)
{
    std::ifstream in(path, mode);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& cwd,
                       std::chrono::milliseconds timeout, const WhileRunning& while_running)
{
    RunOptions options;
    options.timeout = timeout;
    options.while_running = while_running;
    return run_program(program, args, input, cwd, options);
}

TempDir::TempDir()
{
    auto base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        auto candidate = base / ("sc2v-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
            path_ = candidate;
            return;
        }
        if (error || attempt == 100)
            throw std::system_error(error, "create a temporary folder under " + base.string());
    }
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << content;
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path)
{
    return read_whole(path, std::ios::binary);
}

std::string read_text(const std::filesystem::path& path)
{
    return read_whole(path, std::ios::in);
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace sc2v::test
