#include <atomic>

#include "platform/state_folder.hpp"
#include "support/program.hpp"

namespace sc2v::test {

namespace {

std::atomic<bool> chosen{false};     // a StateHome lives
std::atomic<bool> own_named{false};  // the variables name the process's own folder

const std::filesystem::path& own_state_home()
{
    static const TempDir folder;
    return folder.path();
}

void point_state_home(const std::filesystem::path& folder)
{
    set_environment("XDG_STATE_HOME", folder.string());
    set_environment("XDG_DATA_HOME", (folder / "data").string());
    set_environment("LOCALAPPDATA", folder.string());
}

}  // namespace

StateHome::StateHome(const std::filesystem::path& folder)
{
    chosen = true;
    own_named = false;
    point_state_home(folder);
}

StateHome::~StateHome()
{
    point_state_home(own_state_home());
    own_named = true;
    chosen = false;
}

void prepare_state_home()
{
    // Set once, not at every start: other threads of the test may be reading the environment.
    if (!chosen && !own_named.exchange(true))
        point_state_home(own_state_home());
}

void forget_remembered_installation()
{
    prepare_state_home();
    if (auto file = remembered_installation_file()) {
        std::error_code ignored;
        std::filesystem::remove(*file, ignored);
    }
}

}  // namespace sc2v::test
