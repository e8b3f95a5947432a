#include "platform/ports.hpp"

// Asio brings in the Windows headers in the order that Windows Sockets needs.
#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/detail/socket_types.hpp>

#include <iphlpapi.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/ports_probe.hpp"
#include "platform/wide_text.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

// A port as the tables hold it: in network order, in the low 16 bits.
std::uint16_t table_port(DWORD value)
{
    return static_cast<std::uint16_t>(((value & 0xffu) << 8) | ((value >> 8) & 0xffu));
}

// The system's table of the ports of `kind` in `family` (AF_INET, AF_INET6) with their owners,
// asked again as long as it has grown since its size was asked; empty when it cannot be had.
std::vector<unsigned char> table_of(LocalPort::Kind kind, ULONG family)
{
    ULONG size = 0;
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 5; ++attempt) {
        buffer.resize(size);
        void* table = buffer.empty() ? nullptr : buffer.data();
        DWORD result = kind == LocalPort::Kind::tcp
                           ? ::GetExtendedTcpTable(table, &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0)
                           : ::GetExtendedUdpTable(table, &size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
        if (result == NO_ERROR)
            return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    return {};
}

// A row of the system's tables on a port: its owner, none for a connection that is closing.
struct PortRow {
    DWORD owner;
};

// The rows of `table` on `port`.
template <typename Table>
void rows_in(const std::vector<unsigned char>& buffer, std::uint16_t port, std::vector<PortRow>& rows)
{
    if (buffer.empty())
        return;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (table_port(row.dwLocalPort) != port)
            continue;
        rows.push_back({row.dwOwningPid});
    }
}

// The rows of the system's tables on `port`, IPv4's and IPv6's.
std::vector<PortRow> rows_of(const LocalPort& port)
{
    std::vector<PortRow> rows;
    auto v4 = table_of(port.kind, AF_INET);
    auto v6 = table_of(port.kind, AF_INET6);
    if (port.kind == LocalPort::Kind::tcp) {
        rows_in<MIB_TCPTABLE_OWNER_PID>(v4, port.number, rows);
        rows_in<MIB_TCP6TABLE_OWNER_PID>(v6, port.number, rows);
    } else {
        rows_in<MIB_UDPTABLE_OWNER_PID>(v4, port.number, rows);
        rows_in<MIB_UDP6TABLE_OWNER_PID>(v6, port.number, rows);
    }
    return rows;
}

// The file name of the program that process `id` runs, when the system lets it be known.
std::optional<std::string> program_name(DWORD id)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr)
        return std::nullopt;
    std::wstring path(32768, L'\0');
    auto length = static_cast<DWORD>(path.size());
    bool named = ::QueryFullProcessImageNameW(process, 0, path.data(), &length) != 0;
    ::CloseHandle(process);
    if (!named)
        return std::nullopt;
    path.resize(length);
    return from_wide(std::filesystem::path(path).filename().native());
}

}  // namespace

boost::system::error_code probe_port(const LocalPort& port)
{
    // Without SO_EXCLUSIVEADDRUSE, a bind on every address succeeds beside a socket bound to one
    // address (the game's, on 127.0.0.1); with it, the bind fails beside any socket on the port.
    using Exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    for (const auto& address : {asio::ip::address_v4::any(), asio::ip::address_v4::loopback()}) {
        if (auto error = try_bind(port, address, std::optional<Exclusive>(true)))
            return error;
    }
    return {};
}

std::optional<std::string> port_holder(const LocalPort& port)
{
    auto rows = rows_of(port);
    auto owned = std::ranges::find_if(rows, [](const PortRow& row) { return row.owner != 0; });
    if (owned == rows.end())
        return std::nullopt;
    auto process = "process " + std::to_string(owned->owner);
    if (auto name = program_name(owned->owner))
        return *name + ", " + process;
    return process;
}

}  // namespace sc2v
