#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <source_location>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace sc2v::test {

// What the test process holds open: its descriptors (/proc/self/fd) and its threads
// (/proc/self/task). Counted on Linux only; on Windows both counts are zero.
struct Resources {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    friend bool operator==(const Resources&, const Resources&) = default;
};

std::ostream& operator<<(std::ostream& out, const Resources& resources);

// The counts at this moment. The descriptor that reads /proc/self/fd is not counted.
Resources count_resources();

// Waits (up to `bound`) until the counts have come back to no more than `baseline`, since
// sockets and threads are released a moment after the work that held them ends; yields the
// last counts.
Resources settled_resources(const Resources& baseline,
                            std::chrono::milliseconds bound = std::chrono::seconds(5));

// Makes `context` open what it keeps open for the rest of its life once first used (the
// reactor's descriptors, the resolver's thread), so that counts taken afterwards include them.
void open_lasting_services(boost::asio::io_context& context);
void open_lasting_services(boost::asio::thread_pool& context);

// Takes the counts when made; `expect_released` checks, after the work under test has ended
// and released what it held, that no descriptor or thread more is open than at the start.
class LeakCheck {
public:
    LeakCheck() : baseline_(count_resources()) {}
    void expect_released(std::source_location where = std::source_location::current()) const;
    const Resources& baseline() const { return baseline_; }

private:
    Resources baseline_;
};

// A leak check made once `contexts` have opened what they keep for their whole life, so that
// its baseline counts that as already open.
template <typename... Contexts>
LeakCheck leak_check(Contexts&... contexts)
{
    (open_lasting_services(contexts), ...);
    return {};
}

}  // namespace sc2v::test
