#pragma once

#include <signal.h>

#include <utility>
#include <vector>

#include <boost/asio/signal_set.hpp>
#include <boost/system/error_code.hpp>

namespace sc2v {

// Adds to `signals` the signals that ask a program to end (Ctrl+C on its terminal, a plain
// kill, the terminal going away), except those ignored when this program started, which stay
// ignored as whoever started it wished. Yields the signals the set took, each with its handling
// from before.
inline std::vector<std::pair<int, struct sigaction>> add_ending_signals(boost::asio::signal_set& signals)
{
    std::vector<std::pair<int, struct sigaction>> taken;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        boost::system::error_code refused;
        signals.add(signal, refused);
        if (!refused)
            taken.emplace_back(signal, action);
    }
    return taken;
}

}  // namespace sc2v
