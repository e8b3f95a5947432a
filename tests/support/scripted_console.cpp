#include "support/scripted_console.hpp"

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
