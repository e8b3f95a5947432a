#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"

namespace sc2v::test {

// A console for tests, in the place of the process's own: the player's answers given in
// advance, and what the program shows kept, by stream, for the test to read. Safe from any
// thread.
class ScriptedConsole final : public Console {
public:
    // A console whose input is `input` (lines, each with its line end but perhaps the last),
    // then its end; a terminal when `terminal` is set.
    explicit ScriptedConsole(std::string input = {}, bool terminal = false);

    void print(std::string_view text) override;
    void print_error(std::string_view text) override;
    Result<void> print_prompt(std::string_view text) override;
    Result<std::string> read_line() override;
    bool is_terminal() override { return terminal_; }
    void set_title(std::string_view title) override;
    void keep_write_failures() override;
    // Its writes never fail.
    std::optional<Error> write_failure() override { return std::nullopt; }

    // What was shown on standard output (prompts included) and on standard error.
    std::string out() const;
    std::string err() const;
    // What was shown on standard output since the last call (all of it at the first).
    std::string fresh_out();
    // The window's titles, in the order they were set.
    std::vector<std::string> titles() const;
    // True once `keep_write_failures` has been called.
    bool keeps_write_failures() const;
    // The input not read yet.
    std::string unread() const;

private:
    mutable std::mutex mutex_;
    std::string input_;
    std::size_t read_ = 0;
    bool terminal_;
    std::string out_;
    std::size_t out_seen_ = 0;
    std::string err_;
    std::vector<std::string> titles_;
    bool keeps_write_failures_ = false;
};

}  // namespace sc2v::test
