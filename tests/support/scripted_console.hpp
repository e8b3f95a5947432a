#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"

namespace sc2v::test {

// A console for tests, in the place of the process's own: the player's answers given in
// advance, and what the program shows kept, by stream, for the test to read, with the notes
// for the record and how the record was finished. Safe from any thread.
class ScriptedConsole final : public ProgramConsole {
public:
    // A console whose input is `input` (lines, each with its line end but perhaps the last),
    // then its end; a terminal when `terminal` is set.
    explicit ScriptedConsole(std::string input = {}, bool terminal = false);

    void print(std::string_view text) override;
    void print_error(std::string_view text) override;
    void note(std::string_view text) override;
    Result<void> print_prompt(std::string_view text) override;
    Result<std::string> read_line() override;
    bool is_terminal() override { return terminal_; }
    void set_title(std::string_view title) override;
    void keep_write_failures() override;
    // Its writes never fail.
    std::optional<Error> write_failure() override { return std::nullopt; }
    void finish_record(std::span<const std::string> game, std::optional<std::string_view> ending,
                       int exit_status) override;
    // It keeps no record file.
    std::optional<std::filesystem::path> record_file() override { return std::nullopt; }
    // Shows `error` on standard error, keeps the record's end, runs `last_step` and ends the
    // process with status 101, as the process's console does.
    using ProgramConsole::fatal_stop;
    [[noreturn]] void fatal_stop(const Error& error, std::span<const std::string> game,
                                 const std::function<void()>& last_step) override;

    // How the record was finished, once it has been: what the game did, how the run ended
    // and its exit status.
    struct RecordEnd {
        std::vector<std::string> game;
        std::optional<std::string> ending;
        int exit_status = 0;

        friend bool operator==(const RecordEnd&, const RecordEnd&) = default;
    };

    // What was shown on standard output (prompts included) and on standard error.
    std::string out() const;
    std::string err() const;
    // What was shown on standard output since the last call (all of it at the first).
    std::string fresh_out();
    // The notes for the record, in the order they were made, a text each, up to the record's end.
    std::vector<std::string> notes() const;
    // How the record was finished, if it has been (the first time: later ones record nothing).
    std::optional<RecordEnd> record_end() const;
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
    std::vector<std::string> notes_;
    std::optional<RecordEnd> record_end_;
    std::vector<std::string> titles_;
    bool keeps_write_failures_ = false;
};

}  // namespace sc2v::test
