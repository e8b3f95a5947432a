#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_file.hpp"
#include "platform/utc_time.hpp"

// The record of the last game, for whoever supports the player: last-game.log in the program's
// state folder, written as the run goes, so that whatever ends the program keeps what came
// before. At each start the record before it becomes last-game.previous.log, replacing the one
// kept there. It begins with the lines the program heads it with, holds every line the console
// showed and every answer typed, each stamped with its UTC time, the program's own notes (lines
// the console never shows), and ends with a summary of the run. A record that cannot be written
// is dropped without a word: it never changes what the program does. The program's console
// (platform/console.hpp) keeps the program's record and feeds it.
namespace sc2v {

enum class ConsoleStream { out, err };

// Console text as lines, as a terminal shows them. "\n" ends a line. "\r" goes back to the
// start of the line, so that what follows draws over it: that is the map download's meter,
// redrawn in place several times a second. Of a line drawn over, only its last drawing is
// kept, the meter's final reading: it becomes a line of its own once the line is blanked (the
// meter erased) or ended. The two streams are assembled apart.
class ConsoleLines {
public:
    using Time = std::chrono::system_clock::time_point;

    struct Line {
        Time time;  // when its first text was written
        ConsoleStream stream;
        std::string text;

        friend bool operator==(const Line&, const Line&) = default;
    };

    // Takes `text`, written to `stream` at `now`, and yields the lines it completes.
    std::vector<Line> take(ConsoleStream stream, std::string_view text, Time now);

    // Takes the line left unfinished on `stream`, if it holds any text: a prompt, before its
    // answer, or the last output when the record ends. A meter's last drawing comes first.
    std::vector<Line> take_unfinished(ConsoleStream stream);

private:
    struct Unfinished {
        std::optional<Time> time;  // set once the line holds text
        std::string text;
        std::optional<Line> drawing;  // the last drawing over which the line is being drawn
    };

    Unfinished& of(ConsoleStream stream) { return unfinished_[stream == ConsoleStream::out ? 0 : 1]; }

    std::array<Unfinished, 2> unfinished_;
};

// One record file: its heading, what the console showed and what was typed, the program's
// notes, then the summary.
class GameLog {
public:
    using Clock = std::chrono::system_clock::time_point (*)();

    // Starts the record `folder`/last-game.log, making the folder with its parents, keeping the
    // record found there as last-game.previous.log, and writing `heading`, a line each; lines end
    // with `line_end`. When any of that fails (keeping the record before aside) the record is
    // closed from the start.
    GameLog(const std::filesystem::path& folder, std::string_view line_end,
            std::span<const std::string> heading, Clock clock = &std::chrono::system_clock::now);
    ~GameLog();
    GameLog(const GameLog&) = delete;
    GameLog& operator=(const GameLog&) = delete;

    // True while the record is being written.
    bool is_open() const { return file_ != native_file::no_handle; }

    // True once a part of the record could not be written (the file not made included).
    bool failed() const { return failed_; }

    // Records the lines that `text`, written to `stream`, completes.
    void output(ConsoleStream stream, std::string_view text);

    // Records the end of a read: the prompt before it, then the answer `line`, as read, its
    // line end dropped. An empty `line` is no answer (the input ended, or the read failed).
    void answer(std::string_view line);

    // Records `text`, a line that the console does not show.
    void note(std::string_view text);

    // Records what is left unfinished, then `summary`, and closes the record: nothing is
    // recorded afterwards.
    void finish(std::span<const std::string> summary);

private:
    // Writes `text` as lines of the record, one for each of its lines.
    void write(ConsoleLines::Time time, std::string_view tag, std::string_view text);
    // Writes one line of the record; a failed write closes it.
    void write_line(ConsoleLines::Time time, std::string_view tag, std::string_view text);
    void write(const std::vector<ConsoleLines::Line>& lines);
    void give_up() noexcept;  // closes the record after a failure
    void close() noexcept;

    std::string line_end_;
    Clock clock_;
    native_file::Handle file_ = native_file::no_handle;
    bool failed_ = false;
    ConsoleLines lines_;
};

}  // namespace sc2v
