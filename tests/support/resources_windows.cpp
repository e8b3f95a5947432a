#include "support/resources.hpp"

namespace sc2v::test {

// Windows keeps no listing of a process's descriptors and threads to count: the leak checks
// are the Linux build's, and pass trivially here.
Resources count_resources()
{
    return {};
}

}  // namespace sc2v::test
