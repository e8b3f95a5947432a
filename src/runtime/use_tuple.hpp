#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sc2v {

// The completion token of the program's own operations: awaited in a coroutine, an operation
// hands back its error as a value, beside what it completed with, rather than throwing it.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace sc2v
