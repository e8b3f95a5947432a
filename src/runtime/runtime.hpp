#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/error.hpp"

namespace sc2v {

// The program's asynchronous runtime: a main context run by the main thread alone,
// worker threads for the tasks spawned on it, and a pool for blocking jobs.
// With one worker thread (as the program runs it), the worker context is told that one thread
// runs it: the relay's operations then all complete on that thread, and what they post there
// takes neither a lock nor a wake-up of another thread.
// Destroying it stops the workers, drops every task still running (which counts as
// cancelling it) and waits until all of its threads have stopped.
class Runtime {
public:
    // Starts `worker_count` worker threads (one unless told, the number of cores when 0) and the
    // blocking pool. Fails with the platform's error when a thread or a context cannot be made.
    static Result<std::unique_ptr<Runtime>> create(unsigned worker_count = 1);

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor main_executor() { return main_.get_executor(); }
    boost::asio::any_io_executor worker_executor() { return workers_.get_executor(); }
    boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

    // Runs `operation` on the main thread until it completes and yields its value.
    // An exception that escapes it is rethrown here.
    template <typename T>
    T block_on(boost::asio::awaitable<T> operation)
    {
        std::optional<T> value;
        std::exception_ptr failure;
        boost::asio::co_spawn(main_, std::move(operation), [&](std::exception_ptr e, T v) {
            failure = e;
            if (!e)
                value.emplace(std::move(v));
        });
        main_.restart();
        main_.run();
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }

private:
    explicit Runtime(unsigned worker_count);

    boost::asio::io_context main_{1};
    boost::asio::io_context workers_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> worker_guard_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> worker_threads_;
};

namespace detail {

// A named coroutine that owns the job (GCC 12 `co_await` temporaries: see the README).
template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job>> invoke_job(Job job)
{
    co_return job();
}

}  // namespace detail

// Runs `job` on `blocking` and resumes the caller on its own executor with the job's value.
template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job>> run_blocking(boost::asio::any_io_executor blocking, Job job)
{
    // Named first (GCC 12 `co_await` temporaries).
    auto invoked = detail::invoke_job(std::move(job));
    co_return co_await boost::asio::co_spawn(std::move(blocking), std::move(invoked),
                                             boost::asio::use_awaitable);
}

}  // namespace sc2v
