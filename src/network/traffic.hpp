#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sc2v {

// What the relay has carried so far, as one reading saw it. "Up" is from the local game to the
// match server, "down" back.
struct TrafficCounts {
    std::uint64_t tcp_up_bytes = 0;  // through the TCP tunnel
    std::uint64_t tcp_down_bytes = 0;
    // Accepted from the local game, their payloads written to the UDP tunnel.
    std::uint64_t udp_up_datagrams = 0;
    std::uint64_t udp_up_bytes = 0;
    std::uint64_t udp_down_datagrams = 0;  // sent to the local game
    std::uint64_t udp_down_bytes = 0;

    friend bool operator==(const TrafficCounts&, const TrafficCounts&) = default;
};

// The relay's traffic counters, shared by the relay's tasks, which count as they go, and the
// owner of `Networking`, which may read them at any time from any thread. Each group of
// counters has one writing task and a cache line of its own, and is kept in relaxed atomics,
// so counting costs the relay a plain store; a snapshot may see one group a chunk ahead of
// another.
class Traffic {
public:
    // The TCP tunnel's totals so far, in bytes written to each side. For the TCP tunnel alone.
    void set_tcp_totals(std::uint64_t up_bytes, std::uint64_t down_bytes) noexcept
    {
        tcp_.first.store(up_bytes, std::memory_order_relaxed);
        tcp_.second.store(down_bytes, std::memory_order_relaxed);
    }

    // One datagram of `bytes` carried up, its payload written whole. For `udp_bridge` alone.
    void count_up_datagram(std::size_t bytes) noexcept { add(udp_up_, bytes); }

    // One datagram of `bytes` sent down to the local game. For `udp_return` alone.
    void count_down_datagram(std::size_t bytes) noexcept { add(udp_down_, bytes); }

    TrafficCounts snapshot() const noexcept
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        return {tcp_.first.load(relaxed),     tcp_.second.load(relaxed),     udp_up_.first.load(relaxed),
                udp_up_.second.load(relaxed), udp_down_.first.load(relaxed), udp_down_.second.load(relaxed)};
    }

private:
    // Two counters of one writer.
    struct alignas(64) Pair {
        std::atomic<std::uint64_t> first{0};
        std::atomic<std::uint64_t> second{0};
    };

    // Counts a datagram and its bytes; with one writer, a load and a store need no lock.
    static void add(Pair& pair, std::size_t bytes) noexcept
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        pair.first.store(pair.first.load(relaxed) + 1, relaxed);
        pair.second.store(pair.second.load(relaxed) + bytes, relaxed);
    }

    Pair tcp_;       // bytes up, bytes down
    Pair udp_up_;    // datagrams, bytes
    Pair udp_down_;  // datagrams, bytes
};

}  // namespace sc2v
