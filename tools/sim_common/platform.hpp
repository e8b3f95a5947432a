#pragma once

namespace sc2v::tools {

// Makes standard output write "\n" as it is, the way the program's own lines end, rather than
// as the platform's text mode would (on Windows, "\r\n").
void write_lines_as_they_are();

// The id of this process.
long process_id();

}  // namespace sc2v::tools
