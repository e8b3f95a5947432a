#pragma once

// Where the build put the programs the tests and benchmarks run. Defined in a source the build writes, so
// that the build folder's path is compiled into that one small object and no other: the
// others stay alike in every clone and build folder, and a compiler cache can share them.
namespace sc2v::test::programs {

extern const char* const versus;            // the program itself
extern const char* const game_sim;          // the game simulator
extern const char* const match_server_sim;  // the match-server simulator
extern const char* const map_fetch;         // the map check and download alone (tools/map_fetch)
extern const char* const openssl;           // this machine's openssl, a TLS server for the download

}  // namespace sc2v::test::programs
