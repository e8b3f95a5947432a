#include "main/console_window.hpp"

namespace sc2v {

// A terminal's window belongs to its shell, not to the programs started in it.
bool console_window_to_hold()
{
    return false;
}

}  // namespace sc2v
