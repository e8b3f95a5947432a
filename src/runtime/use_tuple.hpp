#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sc2v {

// The completion token of the program's own operations: awaited in a coroutine, an operation
// hands back its error as a value, beside what it completed with, rather than throwing it.
// runtime/io.hpp gives the I/O objects it as their default; operations that are on no such
// object (a post, a channel, a group) name it themselves.
using DefaultToken = boost::asio::as_tuple_t<boost::asio::use_awaitable_t<>>;
inline constexpr DefaultToken use_tuple{};

}  // namespace sc2v
