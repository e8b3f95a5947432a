#include "runtime/runtime.hpp"

#include <system_error>

#include <boost/system/system_error.hpp>

namespace sc2v {

Runtime::Runtime(unsigned worker_count)
    : workers_(static_cast<int>(worker_count)), worker_guard_(workers_.get_executor()), blocking_(2)
{
}

Result<std::unique_ptr<Runtime>> Runtime::create(unsigned worker_count)
{
    if (worker_count == 0)
        worker_count = std::max(1u, std::thread::hardware_concurrency());
    try {
        std::unique_ptr<Runtime> runtime(new Runtime(worker_count));
        for (unsigned i = 0; i < worker_count; ++i)
            runtime->worker_threads_.emplace_back([ctx = &runtime->workers_] { ctx->run(); });
        return runtime;
    } catch (const std::system_error& e) {
        return fail(e.code());
    } catch (const boost::system::system_error& e) {
        // Asio's contexts and pool report their platform errors this way.
        return fail(std::error_code(e.code()));
    }
}

Runtime::~Runtime()
{
    worker_guard_.reset();
    workers_.stop();
    for (auto& thread : worker_threads_)
        thread.join();
    blocking_.join();
    // The contexts' destructors now destroy the tasks that had not ended.
}

}  // namespace sc2v
