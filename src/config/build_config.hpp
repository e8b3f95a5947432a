#pragma once

// Values chosen when the program is built (see the SC2V_* cache variables).
namespace sc2v::build_config {

extern const char* const server_host;
extern const char* const map_base_url;
extern const char* const trusted_roots_pem;

// The program's version, the CMake project's.
extern const char* const version;

// Whom players ask for help, as the package names it; empty when it names no one.
extern const char* const support_contact;

}  // namespace sc2v::build_config
