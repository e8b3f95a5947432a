#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include "runtime/use_tuple.hpp"

namespace sc2v {

// The I/O objects the program uses, each with `use_tuple` as its default completion token:
// `co_await timer.async_wait()` yields a tuple of the error and what the operation completed with.
using Timer = DefaultToken::as_default_on_t<boost::asio::steady_timer>;
using TcpSocket = DefaultToken::as_default_on_t<boost::asio::ip::tcp::socket>;
using TcpResolver = DefaultToken::as_default_on_t<boost::asio::ip::tcp::resolver>;
// The program listens nowhere; its tests' peers and the simulators do.
using TcpAcceptor = DefaultToken::as_default_on_t<boost::asio::ip::tcp::acceptor>;
using UdpSocket = DefaultToken::as_default_on_t<boost::asio::ip::udp::socket>;
#if defined(BOOST_ASIO_HAS_POSIX_STREAM_DESCRIPTOR)
using StreamDescriptor = DefaultToken::as_default_on_t<boost::asio::posix::stream_descriptor>;
#endif
#if defined(BOOST_ASIO_HAS_WINDOWS_OBJECT_HANDLE)
using ObjectHandle = DefaultToken::as_default_on_t<boost::asio::windows::object_handle>;
#endif

}  // namespace sc2v
