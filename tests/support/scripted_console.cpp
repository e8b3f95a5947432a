#include "support/scripted_console.hpp"

#include <cstdlib>
#include <utility>

namespace sc2v::test {

ScriptedConsole::ScriptedConsole(std::string input, bool terminal)
    : input_(std::move(input)), terminal_(terminal)
{
}

void ScriptedConsole::print(std::string_view text)
{
    std::lock_guard lock(mutex_);
    out_ += text;
}

void ScriptedConsole::print_error(std::string_view text)
{
    std::lock_guard lock(mutex_);
    err_ += text;
}

void ScriptedConsole::note(std::string_view text)
{
    std::lock_guard lock(mutex_);
    if (!record_end_)
        notes_.emplace_back(text);
}

void ScriptedConsole::finish_record(std::span<const std::string> game, std::optional<std::string_view> ending,
                                    int exit_status)
{
    std::lock_guard lock(mutex_);
    if (!record_end_)
        record_end_ = RecordEnd{{game.begin(), game.end()},
                                ending ? std::optional<std::string>(*ending) : std::nullopt,
                                exit_status};
}

void ScriptedConsole::fatal_stop(const Error& error, std::span<const std::string> game,
                                 const std::function<void()>& last_step)
{
    std::string shown = error.message();
    for (const auto& cause : error.causes())
        shown += ": " + cause;
    print_error(shown + "\n");
    finish_record(game, render_detailed(error), 101);
    if (last_step)
        last_step();
    std::_Exit(101);
}

Result<void> ScriptedConsole::print_prompt(std::string_view text)
{
    print(text);
    return {};
}

Result<std::string> ScriptedConsole::read_line()
{
    std::lock_guard lock(mutex_);
    auto end = input_.find('\n', read_);
    end = end == std::string::npos ? input_.size() : end + 1;
    auto line = input_.substr(read_, end - read_);
    read_ = end;
    return line;
}

void ScriptedConsole::set_title(std::string_view title)
{
    std::lock_guard lock(mutex_);
    titles_.emplace_back(title);
}

void ScriptedConsole::keep_write_failures()
{
    std::lock_guard lock(mutex_);
    keeps_write_failures_ = true;
}

std::string ScriptedConsole::out() const
{
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ScriptedConsole::fresh_out()
{
    std::lock_guard lock(mutex_);
    return out_.substr(std::exchange(out_seen_, out_.size()));
}

std::string ScriptedConsole::err() const
{
    std::lock_guard lock(mutex_);
    return err_;
}

std::vector<std::string> ScriptedConsole::notes() const
{
    std::lock_guard lock(mutex_);
    return notes_;
}

std::optional<ScriptedConsole::RecordEnd> ScriptedConsole::record_end() const
{
    std::lock_guard lock(mutex_);
    return record_end_;
}

std::vector<std::string> ScriptedConsole::titles() const
{
    std::lock_guard lock(mutex_);
    return titles_;
}

bool ScriptedConsole::keeps_write_failures() const
{
    std::lock_guard lock(mutex_);
    return keeps_write_failures_;
}

std::string ScriptedConsole::unread() const
{
    std::lock_guard lock(mutex_);
    return input_.substr(read_);
}

}  // namespace sc2v::test
