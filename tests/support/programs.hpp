#pragma once

// Where the build put the programs, for tests that still look for it here.
#include "harness/programs.hpp"
