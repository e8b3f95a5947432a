#include "support/resources.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

namespace sc2v::test {

namespace {

// A socket brings up the reactor, a name lookup the resolver's thread.
void start_lasting_services(const boost::asio::any_io_executor& executor, std::function<void()> done)
{
    using boost::asio::ip::tcp;
    tcp::socket socket(executor);
    auto resolver = std::make_shared<tcp::resolver>(executor);
    resolver->async_resolve("127.0.0.1", "1", [resolver, done = std::move(done)](auto...) { done(); });
}

}  // namespace

void open_lasting_services(boost::asio::io_context& context)
{
    bool done = false;
    start_lasting_services(context.get_executor(), [&done] { done = true; });
    context.restart();
    for (int i = 0; i < 100 && !done; ++i)
        context.run_for(std::chrono::milliseconds(50));
    context.restart();
}

void open_lasting_services(boost::asio::thread_pool& context)
{
    auto promise = std::make_shared<std::promise<void>>();
    auto done = promise->get_future();
    start_lasting_services(context.get_executor(), [promise] { promise->set_value(); });
    done.wait_for(std::chrono::seconds(5));
}

std::ostream& operator<<(std::ostream& out, const Resources& resources)
{
    return out << resources.descriptors << " descriptors, " << resources.threads << " threads";
}

Resources settled_resources(const Resources& baseline, std::chrono::milliseconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto now = count_resources();
        if ((now.descriptors <= baseline.descriptors && now.threads <= baseline.threads) ||
            std::chrono::steady_clock::now() >= deadline)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void LeakCheck::expect_released(std::source_location where) const
{
    testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "checked for leaks here");
    auto now = settled_resources(baseline_);
    EXPECT_LE(now.descriptors, baseline_.descriptors) << "now " << now << ", at the start " << baseline_;
    EXPECT_LE(now.threads, baseline_.threads) << "now " << now << ", at the start " << baseline_;
}

}  // namespace sc2v::test
