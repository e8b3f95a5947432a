#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "game/game.hpp"
#include "harness/installation.hpp"
#include "platform/text.hpp"
#include "support/coro_test.hpp"
#include "support/program.hpp"
#include "support/scripted_console.hpp"

namespace sc2v::test {

// A `Game` over a fake installation in a temporary folder, launched and stopped by the test.
class LaunchFixture : public CoroTest {
protected:
    Installation installation() const { return Installation(dir_.path() / "StarCraft II"); }
    std::filesystem::path install_path() const { return installation().folder; }
    std::filesystem::path executable() const { return installation().game; }

    Game& make_game(std::filesystem::path sc2_path, std::string local_host = "127.0.0.1",
                    std::uint16_t api_port = 10001)
    {
        auto settings = default_settings();
        settings.sc2_path = std::move(sc2_path);
        settings.base_version = "Base75689";
        settings.local_host = std::move(local_host);
        settings.api_port = api_port;
        game_.emplace(std::make_shared<const Settings>(std::move(settings)), console_);
        return *game_;
    }

    // Launches the game and yields the result with what was printed meanwhile.
    std::pair<Result<void>, std::string> launch()
    {
        auto launched = run(game_->launch_game());
        return {std::move(launched), console_.fresh_out()};
    }

    // Launches a game that cannot start: expects the start line alone, the platform's error
    // under a context naming the executable, no game kept and nothing to stop. Yields the error.
    std::optional<Error> launch_failing()
    {
        auto [launched, out] = launch();
        EXPECT_EQ(out, "Starting StarCraft II...\n");
        if (launched) {
            ADD_FAILURE() << "the game started";
            return std::nullopt;
        }
        EXPECT_EQ(launched.error().message(),
                  "failed to start StarCraft II (" + path_text(executable()) + ")");
        EXPECT_EQ(launched.error().causes().size(), 1u);
        EXPECT_FALSE(game_->child_id().has_value());
        stop();  // nothing to stop
        return std::move(launched.error());
    }

    // Launches a game that starts: expects the start line alone, and yields its process id.
    long launch_running()
    {
        auto [launched, out] = launch();
        EXPECT_EQ(out, "Starting StarCraft II...\n");
        if (!launched)
            ADD_FAILURE() << launched.error().message();
        auto pid = game_->child_id();
        if (!pid)
            throw std::runtime_error("no game process kept");
        return *pid;
    }

    void stop() { run(game_->stop_game(), std::chrono::seconds(10)); }

    TempDir dir_;
    ScriptedConsole console_;
    std::optional<Game> game_;
};

}  // namespace sc2v::test
