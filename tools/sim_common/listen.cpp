#include "sim_common/listen.hpp"

namespace sc2v::tools {

using boost::asio::ip::tcp;

boost::system::error_code listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, int backlog)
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

}  // namespace sc2v::tools
