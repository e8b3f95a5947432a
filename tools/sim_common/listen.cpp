#include "sim_common/listen.hpp"

#include <sstream>

namespace sc2v::sim_common {

using boost::asio::ip::tcp;

boost::system::error_code listen(TcpAcceptor& acceptor, const tcp::endpoint& endpoint, int backlog)
{
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(backlog, error);
    return error;
}

std::expected<TcpAcceptor, std::string> listen_on(const boost::asio::any_io_executor& executor,
                                                  const boost::asio::ip::address& address, std::uint16_t port)
{
    TcpAcceptor acceptor(executor);
    tcp::endpoint endpoint(address, port);
    if (auto error = listen(acceptor, endpoint)) {
        std::ostringstream problem;
        problem << "cannot listen on " << endpoint << ": " << error.message();
        return std::unexpected(problem.str());
    }
    return acceptor;
}

}  // namespace sc2v::sim_common
