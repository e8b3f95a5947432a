#include "platform/game_log.hpp"

#include <system_error>
#include <utility>

#include "platform/text.hpp"

namespace sc2v {

namespace {

bool is_blank(std::string_view text)
{
    return text.find_first_not_of(' ') == std::string_view::npos;
}

std::string_view tag_of(ConsoleStream stream)
{
    return stream == ConsoleStream::out ? "out" : "err";
}

}  // namespace

std::vector<ConsoleLines::Line> ConsoleLines::take(ConsoleStream stream, std::string_view text, Time now)
{
    auto& line = of(stream);
    std::vector<Line> complete;
    for (char c : text) {
        if (c == '\n') {
            if (line.drawing)
                complete.push_back(*std::exchange(line.drawing, std::nullopt));
            complete.push_back({line.time.value_or(now), stream, std::move(line.text)});
            line = {};
        } else if (c == '\r') {
            // A line drawn over is the drawing kept; a blank one, an erased meter: its last
            // drawing is done.
            if (!is_blank(line.text))
                line.drawing = Line{line.time.value_or(now), stream, std::move(line.text)};
            else if (line.drawing)
                complete.push_back(*std::exchange(line.drawing, std::nullopt));
            line.text.clear();
            line.time.reset();
        } else {
            if (!line.time)
                line.time = now;
            line.text.push_back(c);
        }
    }
    return complete;
}

std::vector<ConsoleLines::Line> ConsoleLines::take_unfinished(ConsoleStream stream)
{
    auto& line = of(stream);
    std::vector<Line> taken;
    if (line.drawing)
        taken.push_back(std::move(*line.drawing));
    if (line.time)
        taken.push_back({*line.time, stream, std::move(line.text)});
    line = {};
    return taken;
}

GameLog::GameLog(const std::filesystem::path& folder, std::string_view line_end,
                 std::span<const std::string> heading, Clock clock)
    : line_end_(line_end), clock_(clock)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    auto path = folder / "last-game.log";
    // Only a file is kept: whatever else stands in the record's place stays where it is, and a
    // link there is not followed (opening the record refuses it).
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular &&
        !native_file::replace(path, folder / "last-game.previous.log")) {
        failed_ = true;
        return;
    }
    if (auto file = native_file::create_replacing(path))
        file_ = *file;
    else
        failed_ = true;
    auto now = clock_();
    for (const auto& line : heading)
        write(now, "log", line);
}

GameLog::~GameLog()
{
    close();
}

void GameLog::output(ConsoleStream stream, std::string_view text)
{
    if (is_open())
        write(lines_.take(stream, text, clock_()));
}

void GameLog::answer(std::string_view line)
{
    if (!is_open())
        return;
    auto now = clock_();
    write(lines_.take_unfinished(ConsoleStream::out));
    if (line.empty())
        return;
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    write(now, "in", line);
}

void GameLog::note(std::string_view text)
{
    if (is_open())
        write(clock_(), "log", text);
}

void GameLog::finish(std::span<const std::string> summary)
{
    if (!is_open())
        return;
    write(lines_.take_unfinished(ConsoleStream::out));
    write(lines_.take_unfinished(ConsoleStream::err));
    auto now = clock_();
    for (const auto& line : summary)
        write(now, "sum", line);
    close();
}

void GameLog::write(ConsoleLines::Time time, std::string_view tag, std::string_view text)
{
    // Text that spans lines (an error's may) takes a record line for each.
    for (std::size_t start = 0;;) {
        auto end = text.find('\n', start);
        write_line(time, tag, text.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

void GameLog::write_line(ConsoleLines::Time time, std::string_view tag, std::string_view text)
{
    if (!is_open())
        return;
    try {
        std::string entry = utc_timestamp(time);
        entry += ' ';
        entry += tag;
        entry.append(4 - tag.size(), ' ');
        // The file is UTF-8 whatever came in (a path or an answer need not be).
        entry += to_utf8_lossy(text);
        entry += line_end_;
        if (!native_file::write_all(file_, entry))
            give_up();
    } catch (...) {
        give_up();  // out of memory: the record is given up, the program goes on
    }
}

void GameLog::write(const std::vector<ConsoleLines::Line>& lines)
{
    for (const auto& line : lines)
        write(line.time, tag_of(line.stream), line.text);
}

void GameLog::give_up() noexcept
{
    failed_ = true;
    close();
}

void GameLog::close() noexcept
{
    if (is_open())
        (void)native_file::close(std::exchange(file_, native_file::no_handle));
}

}  // namespace sc2v
