#pragma once

// One copy of the program at a time for each player (each state folder): a second copy would
// reach the first copy's game and take over its record. The platform's part lives in
// one_copy_posix.cpp (a lock on a file in the state folder) and one_copy_windows.cpp (a mutex of
// the player's session named after the state folder).
namespace sc2v {

// Claims the one copy for this process, which holds it until it exits, however it exits: a
// copy that crashed holds nothing. Yields false when another copy holds it, and then touches
// nothing but, where it must, the state folder's existence. When the claim cannot be made
// (no state folder, one that cannot be written), yields true: the program runs as it would
// without the claim.
bool claim_the_one_copy();

}  // namespace sc2v
